#include <unistd.h>


#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/check.h"
#include "fuzz/targets.h"
#include "internal/config/config.h"
#include "internal/config/source.h"
#include "internal/config/yaml_document.h"

namespace fuzz {
namespace {

constexpr const char* name = "config_load";

// One file in a private temporary folder, rewritten for every input and
// removed when the process ends.
class ScratchFile {
 public:
  ScratchFile() {
    std::string pattern = (std::filesystem::temp_directory_path() / "envobench_fuzz.XXXXXX").string();
    check(::mkdtemp(pattern.data()) != nullptr, name, "mkdtemp failed");
    dir_ = pattern;
    path_ = (dir_ / "agent.yaml").string();
  }
  ~ScratchFile() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  const std::string& write(std::string_view text) {
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    check(static_cast<bool>(out), name, "writing the scratch file failed");
    return path_;
  }

 private:
  std::filesystem::path dir_;
  std::string path_;
};

// Every text field of the record, lists included.
void forEachText(config::Config& c, const std::function<void(std::string&)>& f) {
  for (std::string* s :
       {&c.TotemID, &c.Log.Level, &c.Log.Format, &c.API.Listen, &c.RE300.Mode, &c.RE300.Port, &c.RE300.USBVID,
        &c.RE300.USBPID, &c.RE300.USBSerialNumber, &c.RE300.Parity, &c.RE300.StopBits, &c.RE300.FlowControl,
        &c.Host.DiskPath, &c.Platform.Transport, &c.Platform.URL, &c.Platform.DeviceID, &c.Platform.Token,
        &c.Platform.ProvisionURL, &c.Platform.BootstrapToken, &c.Platform.IdentityFile, &c.Platform.SpoolDir,
        &c.Platform.MQTT.BrokerURL, &c.Platform.MQTT.ClientID, &c.Platform.MQTT.Username,
        &c.Platform.MQTT.Password, &c.Platform.MQTT.CAFile, &c.Platform.MQTT.TopicRoot,
        &c.Platform.RemoteOperations.URL, &c.Platform.RemoteOperations.ArtifactsDir,
        &c.Platform.RemoteOperations.Camera.ID, &c.Platform.RemoteOperations.Camera.Device,
        &c.Platform.RemoteOperations.Camera.FFmpegPath, &c.RelayBoard.Port, &c.RelayBoard.USBVID,
        &c.RelayBoard.USBPID, &c.RelayBoard.USBSerial, &c.Carrier.I2CDevice, &c.ManufacturingTest.Profile,
        &c.ManufacturingTest.StateDir, &c.ManufacturingTest.ControlToken,
        &c.ManufacturingTest.CommissioningStatus}) {
    f(*s);
  }
  for (std::string& s : c.Host.ProcessNames) f(s);
  for (config::NovaStarControllerConfig& n : c.NovaStar.Controllers) {
    for (std::string* s : {&n.ID, &n.Model, &n.Port, &n.USBVID, &n.USBPID, &n.USBSerial}) f(*s);
  }
}

// Whether s is well-formed UTF-8 (shortest forms, no surrogates, at most
// U+10FFFF), checked here on its own rather than with the library the
// decoder uses.
bool isUTF8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;
    char32_t cp = 0;
    char32_t least = 0;
    if (b < 0x80) {
      ++i;
      continue;
    } else if ((b & 0xE0) == 0xC0) {
      n = 2, cp = b & 0x1F, least = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
      n = 3, cp = b & 0x0F, least = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
      n = 4, cp = b & 0x07, least = 0x10000;
    } else {
      return false;
    }
    if (i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k) {
      auto c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n;
  }
  return true;
}

// --- secrets -------------------------------------------------------------
//
// Markers stand in for secrets. The user name and password markers hold
// "/", "?", "#", "@" and ":", the characters that move where a URL parser ends
// the user information. Each begins and ends with a fragment of letters and
// digits: a message showing either fragment shows (part of) a secret. No
// marker holds "://" or begins with "/": a user name followed by ":" and a
// password beginning with "//" reads exactly as a scheme and its "://", and
// no rule could tell them apart.
struct Marker {
  std::string_view text;
  std::string_view head, tail;  // the fragments looked for
};
constexpr Marker userMarker{"Qz1u/?#@:Qz2u", "Qz1u", "Qz2u"};
constexpr Marker passwordMarker{"Qz3p/?#@:Qz4p", "Qz3p", "Qz4p"};
constexpr Marker tokenMarker{"Qz5tokenMk", "Qz5tokenMk", "Qz5tokenMk"};
constexpr Marker bootstrapMarker{"Qz6bootstrapMk", "Qz6bootstrapMk", "Qz6bootstrapMk"};
constexpr Marker controlMarker{"Qz7controlMk", "Qz7controlMk", "Qz7controlMk"};
constexpr std::array<Marker, 5> allMarkers = {userMarker, passwordMarker, tokenMarker, bootstrapMarker,
                                              controlMarker};

bool holdsMarker(std::string_view text) {
  for (const Marker& m : allMarkers) {
    if (text.find(m.head) != std::string_view::npos || text.find(m.tail) != std::string_view::npos) return true;
  }
  return false;
}

std::string userInfo(bool withUser, bool withPassword) {
  std::string out;
  if (withUser) out += userMarker.text;
  if (withPassword) out += std::string(":") + std::string(passwordMarker.text);
  return out + "@";
}

// Plants user information into a URL at a place that the input picks, with
// no regard to how messages hide it: at the start, after the first "://",
// after the first ":" or ":/", or at the end. Whatever the text around it,
// the secret is then in the URL as an operator might have written it.
void plantUserInfo(std::string& url, std::uint8_t choice) {
  auto after = [&url](std::string_view separator) {
    const std::size_t at = url.find(separator);
    return at == std::string::npos ? 0 : at + separator.size();
  };
  std::size_t at = 0;
  switch (choice & 7) {
    case 0: at = 0; break;
    case 1: at = after("://"); break;
    case 2: at = after(":"); break;
    case 3: at = after(":/"); break;
    default: at = url.size(); break;
  }
  // Bits 3 and 4: user name and password, user name alone, password alone.
  const bool user = (choice & 0x18) != 0x08;
  const bool password = (choice & 0x18) != 0x10;
  url.insert(at, userInfo(user, password));
}

// The record with every secret replaced by a marker (the URLs given user
// information, the input's last byte choosing where); false when the record
// already holds a marker fragment, which a message may rightly print.
bool plantSecrets(const config::Config& decoded, std::uint8_t choice, config::Config& planted) {
  bool clean = true;
  planted = decoded;
  forEachText(planted, [&](std::string& s) { clean = clean && !holdsMarker(s); });
  if (!clean) return false;
  config::PlatformConfig& p = planted.Platform;
  // Set secrets stay set and empty ones empty: the rules look at whether
  // they are set.
  auto plant = [](std::string& secret, const Marker& m) {
    if (!secret.empty()) secret = m.text;
  };
  plant(p.Token, tokenMarker);
  plant(p.BootstrapToken, bootstrapMarker);
  plant(p.MQTT.Username, userMarker);
  plant(p.MQTT.Password, passwordMarker);
  plant(planted.ManufacturingTest.ControlToken, controlMarker);
  int n = 0;
  for (std::string* url : {&p.URL, &p.ProvisionURL, &p.MQTT.BrokerURL, &p.RemoteOperations.URL}) {
    plantUserInfo(*url, static_cast<std::uint8_t>(choice + 37 * n++));
  }
  return true;
}

// --- secrets written into the file ----------------------------------------
//
// In the input, "%U" stands for the user name marker, "%P" for the password
// marker, "%L" for user information ("user:password@") and "%T" for the token
// marker, so the fuzzer can put secrets anywhere the file may hold them.

std::string withMarkers(std::string_view input) {
  std::string out;
  for (std::size_t i = 0; i < input.size(); ++i) {
    if (input[i] == '%' && i + 1 < input.size()) {
      switch (input[i + 1]) {
        case 'U': out += userMarker.text; ++i; continue;
        case 'P': out += passwordMarker.text; ++i; continue;
        case 'L': out += userInfo(true, true); ++i; continue;
        case 'T': out += tokenMarker.text; ++i; continue;
        default: break;
      }
    }
    out += input[i];
  }
  return out;
}

// The dotted paths whose values no message may show.
bool isSecretPath(std::string_view path) {
  for (std::string_view p : {"platform.token", "platform.bootstrap_token", "platform.mqtt.username",
                             "platform.mqtt.password", "manufacturing_test.control_token"}) {
    if (path == p) return true;
  }
  return false;
}

// The URL fields: only their user information is secret.
bool isURLPath(std::string_view path) {
  for (std::string_view p :
       {"platform.url", "platform.provision_url", "platform.mqtt.broker_url", "platform.remote_operations.url"}) {
    if (path == p) return true;
  }
  return false;
}

// The part of a URL field's text that a message may show: all but the user
// information, which runs to the last "@" from after the first "://" when
// that stands before every "@", else from the start. A text without "@"
// holds no user information and may be shown whole.
std::string urlOutsideUserInfo(std::string_view url) {
  const std::size_t at = url.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  const std::size_t scheme = url.find("://");
  const std::size_t start = scheme < url.find('@') ? scheme + 3 : 0;
  return std::string(url.substr(0, start)) + std::string(url.substr(at + 1));
}

// Whether a message may show a marker that the value at path holds.
bool mayShowMarkerOf(std::string_view path, std::string_view value) {
  if (isSecretPath(path)) return false;
  if (isURLPath(path)) return holdsMarker(urlOutsideUserInfo(value));
  return true;
}

// --- repeated keys: a file that gives a key twice is refused ----------------

// Whether a mapping of the parsed text gives a key twice: two keys with the
// same text, however quoted, a null key counting as the empty text. When a
// file loads, the decoder has read every mapping in it (an unknown key or a
// mapping where a value belongs is refused), so none may repeat a key. Each
// node is looked at once: aliases and merge keys may make the tree a cycle.
bool hasRepeatedKey(std::string text) {
  // The text as the loader parses it (a UTF-16 file converted).
  if (base::Error err = config::toUTF8(text)) return false;
  auto doc = config::YamlDocument::parse(text);
  if (!doc) return false;
  using Kind = config::YamlNode::Kind;
  std::set<const config::YamlNode*> seen;
  std::vector<const config::YamlNode*> todo{&doc->root()};
  while (!todo.empty()) {
    const config::YamlNode* node = todo.back();
    todo.pop_back();
    if (!seen.insert(node).second) continue;
    std::set<std::string_view> keys;
    for (std::size_t i = 0; i < node->items.size(); ++i) {
      const config::YamlNode* item = node->items[i];
      todo.push_back(item);
      if (node->kind != Kind::mapping || i % 2 == 1) continue;
      if (item->kind != Kind::scalar && item->kind != Kind::null) continue;
      if (!keys.insert(item->kind == Kind::null ? std::string_view() : std::string_view(item->value)).second) {
        return true;
      }
    }
  }
  return false;
}

// --- trailing content: a file is read to its end -----------------------------

// A line that starts a new document or ends one ("---", "..."): what follows
// it belongs to a document the loader does not read.
bool hasDocumentMarker(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    std::string_view line = text.substr(at, text.find_first_of("\r\n", at) - at);
    if (line.starts_with("---") || line.starts_with("...")) return true;
    at = text.find_first_of("\r\n", at);
    if (at == std::string_view::npos) break;
    ++at;
  }
  return false;
}

// Walks the parsed document as the decoder reads it (a merge key's mappings
// at the path of the mapping they merge into) and tells whether a marker
// fragment stands anywhere but in the value of a secret key or a URL's user
// information: in another field's value (an alias may name a secret's
// scalar), in a URL outside its user information, in a key, in a list.
// There a message may rightly show it. Gives up (true) on a document too
// large to walk.
class MarkerPlaces {
 public:
  bool shownRightly(const config::YamlNode& root) {
    walk(root, "", 0);
    return elsewhere_ || budget_ <= 0;
  }

 private:
  using Kind = config::YamlNode::Kind;

  // A mapping merged into itself makes the tree a cycle: depth and node
  // count are bounded.
  void walk(const config::YamlNode& node, const std::string& path, int depth) {
    if (depth > maxDepth) budget_ = 0;
    if (--budget_ <= 0 || elsewhere_) return;
    switch (node.kind) {
      case Kind::scalar:
        if (holdsMarker(node.value) && mayShowMarkerOf(path, node.value)) elsewhere_ = true;
        return;
      case Kind::sequence:
        for (const config::YamlNode* entry : node.items) walk(*entry, path + "[]", depth + 1);
        return;
      case Kind::mapping:
        for (std::size_t i = 0; i + 1 < node.items.size(); i += 2) {
          const config::YamlNode& keyNode = *node.items[i];
          const config::YamlNode& value = *node.items[i + 1];
          const std::string key = keyNode.kind == Kind::scalar ? keyNode.value : std::string("?");
          if (keyNode.kind != Kind::scalar) walk(keyNode, path + "[key]", depth + 1);
          if (holdsMarker(key)) elsewhere_ = true;
          if (keyNode.merge && value.kind == Kind::sequence) {
            for (const config::YamlNode* merged : value.items) walk(*merged, path, depth + 1);
          } else if (keyNode.merge) {
            walk(value, path, depth + 1);
          } else {
            walk(value, path.empty() ? key : path + "." + key, depth + 1);
          }
        }
        return;
      default:
        return;
    }
  }

  static constexpr int maxDepth = 200;
  long budget_ = 100000;
  bool elsewhere_ = false;
};

// Whether the load's message may rightly show a marker of text.
bool markerShownRightly(const std::string& text) {
  auto doc = config::YamlDocument::parse(text);
  // Not a document: the parser's messages show no scalar.
  if (!doc) return false;
  return MarkerPlaces().shownRightly(doc->root());
}

// A file that loads, followed by LINES, must not load; what makes it fail
// is said by MESSAGE. The lines belong to the same document, whatever the
// file's root is (a block mapping, or a flow collection that a parser might
// take as the whole document and stop after).
void checkAppendedLinesRefused(ScratchFile& file, std::string text, std::string_view lines,
                               const char* message) {
  // The lines added are UTF-8; a UTF-16 file would read them as other characters.
  if (text.starts_with("\xFF\xFE") || text.starts_with("\xFE\xFF")) return;
  if (hasDocumentMarker(text)) return;
  text += lines;
  config::Config cfg;
  base::Error err = config::LoadInto(file.write(text), cfg);
  check(static_cast<bool>(err), name, message);
}

// A file that loads, with a line of an undeclared key added, is refused:
// the file is read to its end.
void checkTrailingContentIsRead(ScratchFile& file, const std::string& text) {
  checkAppendedLinesRefused(file, text, "\nundeclared_fuzz_key: 1\n", "content after a file that loads was not read");
}

// A file that loads, with a valid top-level key added twice, is refused.
// Unlike hasRepeatedKey, which needs an input that repeats a key and still
// loads, this reaches the rule from every file that loads, the empty one
// first among them.
void checkAddedRepeatedKeyIsRefused(ScratchFile& file, const std::string& text) {
  checkAppendedLinesRefused(file, text, "\ntotem_id: fuzz\ntotem_id: fuzz\n", "a file that gives a key twice loaded");
}

}  // namespace

int configLoad(const std::uint8_t* data, std::size_t size) {
  static ScratchFile file;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string text = withMarkers(input);
  config::Config cfg;
  base::Error err = config::LoadInto(file.write(text), cfg);

  // Every text leaves the decoder as UTF-8, whatever escapes it held.
  forEachText(cfg, [](std::string& s) { check(isUTF8(s), name, "a decoded text is not valid UTF-8"); });

  if (err) {
    check(!err.text().empty(), name, "a failed load has no message");
    // No message of the load (reading, parsing, decoding or a rule) shows
    // a secret that the file holds where a secret belongs.
    if (!holdsMarker(input) && holdsMarker(err.text())) {
      check(markerShownRightly(text), name, "a load message shows a secret");
    }
  } else {
    // What loads has passed validation.
    const std::string& mode = cfg.RE300.Mode;
    check(mode == config::ModeSerial || mode == config::ModeMock || mode == config::ModeDisabled, name,
          "a configuration with an unknown re300.mode loaded");
    check(!hasRepeatedKey(text), name, "a file that gives a key twice loaded");
  }

  // No rule's message shows a token, a user name, a password or a URL's
  // user information, wherever the user information stands in the URL.
  config::Config planted;
  const std::uint8_t choice = size == 0 ? 0 : data[size - 1];
  if (plantSecrets(cfg, choice, planted)) {
    if (base::Error rule = planted.Validate()) {
      check(!holdsMarker(rule.text()), name, "a rule's message shows a secret");
    }
  }

  if (!err) {
    checkTrailingContentIsRead(file, text);
    checkAddedRepeatedKeyIsRefused(file, text);
  }
  return 0;
}

}  // namespace fuzz
