#include "internal/config/yaml_document.h"

#include <libfyaml.h>

#include <memory>
#include <optional>
#include <unordered_map>

#include <fmt/format.h>

namespace config {
namespace {

constexpr std::string_view strTag = "tag:yaml.org,2002:str";
constexpr std::string_view nullTag = "tag:yaml.org,2002:null";
constexpr std::string_view mergeTag = "tag:yaml.org,2002:merge";

// A token's text (a scalar with its escapes decoded, a resolved tag, an
// anchor's name), copied out through an iterator: fy_token_get_text keeps a
// copy in the token, which libfyaml 0.7 leaks when a syntax error follows.
std::string tokenText(fy_token* token) {
  std::string text;
  if (token == nullptr) return text;
  fy_token_iter* it = fy_token_iter_create(token);
  if (it == nullptr) return text;
  int err = 0;
  for (const fy_iter_chunk* chunk = nullptr; (chunk = fy_token_iter_chunk_next(it, chunk, &err)) != nullptr;) {
    text.append(chunk->str, chunk->len);
  }
  fy_token_iter_destroy(it);
  return text;
}

// The plain scalars that stand for null in YAML 1.2's core schema.
bool isNullText(std::string_view text) {
  return text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL";
}

struct DiagDeleter {
  void operator()(fy_diag* d) const { fy_diag_destroy(d); }
};
struct ParserDeleter {
  void operator()(fy_parser* p) const { fy_parser_destroy(p); }
};

// One event of the parser, handed back to it when done.
class Event {
 public:
  Event(fy_parser* parser, fy_event* event) : parser_(parser), event_(event) {}
  ~Event() {
    if (event_ != nullptr) fy_parser_event_free(parser_, event_);
  }
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  explicit operator bool() const { return event_ != nullptr; }
  fy_event* operator->() const { return event_; }
  fy_event* get() const { return event_; }

 private:
  fy_parser* parser_;
  fy_event* event_;
};

}  // namespace

// Builds the tree from the parser's events, one document.
class YamlBuilder {
 public:
  explicit YamlBuilder(YamlDocument& doc) : doc_(doc) {}

  // Handles one event inside the document; done() tells when the document
  // has ended.
  base::Error add(fy_event* event) {
    if (const fy_mark* mark = fy_event_start_mark(event)) line_ = mark->line + 1;
    switch (event->type) {
      case FYET_SCALAR:
        return addScalar(event);
      case FYET_ALIAS:
        return addAlias(event);
      case FYET_SEQUENCE_START:
        return open(event, YamlNode::Kind::sequence);
      case FYET_MAPPING_START:
        return open(event, YamlNode::Kind::mapping);
      case FYET_SEQUENCE_END:
      case FYET_MAPPING_END:
        open_.pop_back();
        return {};
      case FYET_DOCUMENT_END:
        done_ = true;
        return {};
      default:
        return {};
    }
  }

  bool done() const { return done_; }

  // An empty document is a null.
  void finish() {
    if (doc_.nodes_.empty()) doc_.nodes_.emplace_back();
  }

 private:
  base::Error error(std::string_view text) const {
    return base::newError(fmt::format("yaml: line {}: {}", line_, text));
  }

  YamlNode& add(fy_event* event, YamlNode::Kind kind) {
    YamlNode& node = doc_.nodes_.emplace_back();
    node.kind = kind;
    node.line = line_;
    if (!open_.empty()) open_.back()->items.push_back(&node);
    if (fy_token* anchor = fy_event_get_anchor_token(event)) anchors_[tokenText(anchor)] = &node;
    return node;
  }

  base::Error addScalar(fy_event* event) {
    const std::string tag = tokenText(fy_event_get_tag_token(event));
    fy_token* value = event->scalar.value;
    std::string text = tokenText(value);
    bool plain = value == nullptr || fy_scalar_token_get_style(value) == FYSS_PLAIN ||
                 fy_scalar_token_get_style(value) == FYSS_ANY;
    bool untaggedPlain = plain && tag.empty();
    bool null = tag == nullTag || (untaggedPlain && isNullText(text));
    YamlNode& node = add(event, null ? YamlNode::Kind::null : YamlNode::Kind::scalar);
    if (null) return {};
    node.value = std::move(text);
    node.text = tag == strTag || tag == "!" || (tag.empty() && !plain);
    node.merge = node.value == "<<" && (untaggedPlain || tag == mergeTag);
    return {};
  }

  base::Error addAlias(fy_event* event) {
    auto it = anchors_.find(tokenText(event->alias.anchor));
    if (it == anchors_.end()) return error("the referenced anchor is not defined");
    if (open_.empty()) return {};  // an alias as the whole document names nothing
    open_.back()->items.push_back(it->second);
    return {};
  }

  base::Error open(fy_event* event, YamlNode::Kind kind) {
    if (open_.size() >= YamlDocument::maxDepth) return error("nesting is too deep");
    YamlNode& node = add(event, kind);
    node.flow = fy_event_get_node_style(event) == FYNS_FLOW;
    open_.push_back(&node);
    return {};
  }

  YamlDocument& doc_;
  std::vector<YamlNode*> open_;
  std::unordered_map<std::string, const YamlNode*> anchors_;
  int line_ = 1;
  bool done_ = false;
};

namespace {

// The first error the parser reported.
struct ParseFailure {
  int line = 1;
  std::string message = "invalid YAML";
};

ParseFailure firstError(fy_diag* diag, int fallbackLine) {
  void* it = nullptr;
  while (fy_diag_error* e = fy_diag_errors_iterate(diag, &it)) {
    if (e->type != FYET_ERROR || e->msg == nullptr) continue;
    return ParseFailure{e->line > 0 ? e->line : fallbackLine, e->msg};
  }
  return ParseFailure{fallbackLine};
}

// Parses the first document of text, or tells why it cannot: failure is set
// for a syntax error, and ErrEOF comes back for a text without a document.
base::Result<YamlDocument> parseOnce(std::string_view text, std::optional<ParseFailure>& failure);

// libfyaml 0.7 refuses a line holding only white space with a tab in it
// when the line is less indented than the block around it ("invalid tab used
// as indentation"); YAML reads such a line as a comment line, and editors
// leave them behind. The line is rewritten as the comment line YAML reads
// and the text parsed again, a bounded number of times.
constexpr int maxBlankTabLines = 64;

bool commentOutBlankTabLine(std::string& text, int line) {
  std::size_t start = 0;
  for (int l = 1; l < line; ++l) {
    start = text.find('\n', start);
    if (start == std::string::npos) return false;
    ++start;
  }
  std::size_t end = text.find_first_of("\r\n", start);
  if (end == std::string::npos) end = text.size();
  std::string_view content(text.data() + start, end - start);
  if (content.find('\t') == std::string_view::npos) return false;
  if (content.find_first_not_of(" \t") != std::string_view::npos) return false;
  text.replace(start, end - start, "#");
  return true;
}

}  // namespace

base::Result<YamlDocument> YamlDocument::parse(std::string_view text) {
  std::string rewritten;
  std::string_view current = text;
  for (int attempt = 0;; ++attempt) {
    std::optional<ParseFailure> failure;
    base::Result<YamlDocument> doc = parseOnce(current, failure);
    if (doc || !failure) return doc;
    bool retry = attempt < maxBlankTabLines && failure->message == "invalid tab used as indentation";
    if (retry) {
      if (rewritten.empty()) rewritten = text;
      retry = commentOutBlankTabLine(rewritten, failure->line);
      current = rewritten;
    }
    if (!retry) return std::unexpected(base::newError(fmt::format("yaml: line {}: {}", failure->line, failure->message)));
  }
}

namespace {

// YAML 1.2 ends a document's directives (%YAML, %TAG) with the marker
// "---": content right after them is not a document. libfyaml starts an
// implicit document there.
bool directivesWithoutMarker(const fy_event_document_start_data& start) {
  if (!start.implicit || start.document_state == nullptr) return false;
  return fy_document_state_version_explicit(start.document_state) ||
         fy_document_state_tags_explicit(start.document_state);
}

base::Result<YamlDocument> parseOnce(std::string_view text, std::optional<ParseFailure>& failure) {
  fy_diag_cfg diagCfg;
  fy_diag_cfg_default(&diagCfg);
  diagCfg.fp = nullptr;
  diagCfg.output_fn = [](fy_diag*, void*, const char*, std::size_t) {};
  diagCfg.colorize = false;
  std::unique_ptr<fy_diag, DiagDeleter> diag(fy_diag_create(&diagCfg));
  if (!diag) return std::unexpected(base::newError("yaml: out of memory"));
  fy_diag_set_collect_errors(diag.get(), true);

  fy_parse_cfg cfg{};
  cfg.flags = static_cast<fy_parse_cfg_flags>(FYPCF_QUIET | FYPCF_DEFAULT_VERSION_1_2);
  cfg.diag = diag.get();
  std::unique_ptr<fy_parser, ParserDeleter> parser(fy_parser_create(&cfg));
  if (!parser || fy_parser_set_string(parser.get(), text.data(), text.size()) != 0) {
    return std::unexpected(base::newError("yaml: out of memory"));
  }
  auto syntaxError = [&](int line) {
    failure = firstError(diag.get(), line);
    return std::unexpected(base::newError("yaml: syntax error"));
  };

  YamlDocument doc;
  YamlBuilder builder(doc);
  bool inDocument = false;
  int line = 1;
  while (!builder.done()) {
    Event event(parser.get(), fy_parser_parse(parser.get()));
    if (!event) {
      if (fy_parser_get_stream_error(parser.get())) return syntaxError(line);
      return std::unexpected(base::ErrEOF);
    }
    if (const fy_mark* mark = fy_event_start_mark(event.get())) line = mark->line + 1;
    if (event->type == FYET_STREAM_END) return std::unexpected(base::ErrEOF);
    if (event->type == FYET_DOCUMENT_START) {
      if (directivesWithoutMarker(event->document_start)) {
        return std::unexpected(base::newError(
            fmt::format("yaml: line {}: missing explicit document start marker after directive(s)", line)));
      }
      inDocument = true;
    }
    if (!inDocument) continue;
    if (auto err = builder.add(event.get())) return std::unexpected(err);
  }
  // What follows the document must be the end of the stream or the start of
  // another document; the parser finds trailing content that belongs to
  // neither (a block mapping after a flow one, a directive without "...")
  // only when asked for the next event.
  Event next(parser.get(), fy_parser_parse(parser.get()));
  if (!next && fy_parser_get_stream_error(parser.get())) return syntaxError(line);
  builder.finish();
  return doc;
}

}  // namespace

}  // namespace config
