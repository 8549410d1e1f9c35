#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "fuzz/targets.h"
#include "internal/config/config.h"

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

  const std::string& write(const std::uint8_t* data, std::size_t size) {
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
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

// --- secrets: plant a marker in each and look for it in the message --------

// Markers made of letters and digits, which are valid in every text field and
// in a URL's user information, so planting one changes no rule's outcome.
constexpr std::array<std::string_view, 6> markers = {
    "Qz7tokenMk", "Qz7bootstrapMk", "Qz7userMk", "Qz7passwordMk", "Qz7controlMk", "Qz7userinfoMk",
};
constexpr std::string_view userInfoMarker = markers[5];

// A secret that is set is replaced by its marker; an empty one stays empty,
// since the rules test only whether these are set.
void plantSecret(std::string& secret, std::string_view marker) {
  if (!secret.empty()) secret = marker;
}

bool isSchemeText(std::string_view s) {
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (s.empty() || !alpha(s[0])) return false;
  for (char c : s) {
    if (!alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

// A URL "scheme://authority..." whose authority (up to the first "/", "?" or
// "#") holds an "@" has user information: the marker goes in front of it.
// A valid URL keeps its form, since letters and digits may open user
// information; an invalid one stays invalid or becomes valid with the marker
// as its whole user information.
void plantUserInfo(std::string& url) {
  std::size_t separator = url.find("://");
  if (separator == std::string::npos || !isSchemeText(std::string_view(url).substr(0, separator))) return;
  std::size_t begin = separator + 3;
  std::size_t end = url.find_first_of("/?#", begin);
  std::size_t at = url.find('@', begin);
  if (at == std::string::npos || (end != std::string::npos && at > end)) return;
  url.insert(begin, userInfoMarker);
}

// The record with every secret replaced by a marker; false when a marker
// already occurs in the record, where a message may rightly print it.
bool plantSecrets(const config::Config& decoded, config::Config& planted) {
  bool clean = true;
  planted = decoded;
  forEachText(planted, [&](std::string& s) {
    for (std::string_view m : markers) clean = clean && s.find(m) == std::string::npos;
  });
  if (!clean) return false;
  config::PlatformConfig& p = planted.Platform;
  plantSecret(p.Token, markers[0]);
  plantSecret(p.BootstrapToken, markers[1]);
  plantSecret(p.MQTT.Username, markers[2]);
  plantSecret(p.MQTT.Password, markers[3]);
  plantSecret(planted.ManufacturingTest.ControlToken, markers[4]);
  for (std::string* url : {&p.URL, &p.ProvisionURL, &p.MQTT.BrokerURL, &p.RemoteOperations.URL}) {
    plantUserInfo(*url);
  }
  return true;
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

// A file that loads, followed by a line with an undeclared key, must not
// load: the key belongs to the same document, whatever the file's root is (a
// block mapping, or a flow collection that a parser might take as the whole
// document and stop after).
void checkTrailingContentIsRead(ScratchFile& file, const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  // The line added is UTF-8; a UTF-16 file would read it as other characters.
  if (text.starts_with("\xFF\xFE") || text.starts_with("\xFE\xFF")) return;
  if (hasDocumentMarker(text)) return;
  text += "\nundeclared_fuzz_key: 1\n";
  config::Config cfg;
  base::Error err = config::LoadInto(file.write(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), cfg);
  check(static_cast<bool>(err), name, "content after a file that loads was not read");
}

}  // namespace

int configLoad(const std::uint8_t* data, std::size_t size) {
  static ScratchFile file;
  config::Config cfg;
  base::Error err = config::LoadInto(file.write(data, size), cfg);

  // Every text leaves the decoder as UTF-8, whatever escapes it held.
  forEachText(cfg, [](std::string& s) { check(isUTF8(s), name, "a decoded text is not valid UTF-8"); });

  if (err) {
    check(!err.text().empty(), name, "a failed load has no message");
  } else {
    // What loads has passed validation.
    const std::string& mode = cfg.RE300.Mode;
    check(mode == config::ModeSerial || mode == config::ModeMock || mode == config::ModeDisabled, name,
          "a configuration with an unknown re300.mode loaded");
  }

  // No validation message shows a token, a user name, a password or a URL's
  // user information.
  config::Config planted;
  if (plantSecrets(cfg, planted)) {
    if (base::Error rule = planted.Validate()) {
      for (std::string_view m : markers) {
        check(rule.text().find(m) == std::string::npos, name, "a message shows a secret");
      }
    }
  }

  if (!err) checkTrailingContentIsRead(file, data, size);
  return 0;
}

}  // namespace fuzz
