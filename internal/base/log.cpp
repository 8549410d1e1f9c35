/*
 * Turns log calls into records and passes them to a handler. Logger::log asks the handler whether
 * the level is enabled before it reads the clock or builds a record, and the handle methods do not
 * test the level again. The text handler formats one line per record, and the capturing one stores
 * copies; each guards its output or storage with its own mutex.
 */
#include "internal/base/log.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <iostream>

namespace base {
namespace {

// Enabled at no level, so the logger drops each record before building or
// formatting it (formatting a time would also load the zone data).
class DiscardHandler final : public Handler {
 public:
  bool enabled(Level) const override { return false; }
  void handle(const Record&) override {}
};

bool needsQuoting(std::string_view v) {
  if (v.empty()) return true;
  // Reading bytes as unsigned makes those from 0x80 up compare as large, so non-ASCII text is
  // quoted. A backslash alone does not force quotes: a\b stays bare.
  for (unsigned char c : v) {
    if (c <= ' ' || c == '=' || c == '"' || c >= 0x7f) return true;
  }
  return false;
}

void appendValue(std::string& line, std::string_view v) {
  if (!needsQuoting(v)) {
    line += v;
    return;
  }
  line += '"';
  for (char c : v) {
    switch (c) {
      case '"': line += "\\\""; break;
      case '\\': line += "\\\\"; break;
      case '\n': line += "\\n"; break;
      case '\r': line += "\\r"; break;
      case '\t': line += "\\t"; break;
      default: line += c;
    }
  }
  line += '"';
}

}  // namespace

std::string_view levelName(Level level) {
  switch (level) {
    case Level::debug: return "DEBUG";
    case Level::info: return "INFO";
    case Level::warning: return "WARN";
  }
  return "INFO";
}

TextHandler::TextHandler(std::ostream& out, Level minLevel) : out_(out), minLevel_(minLevel) {}

void TextHandler::handle(const Record& record) {
  // Flooring to milliseconds limits the seconds to three fraction digits.
  std::string line = fmt::format("time={:%Y-%m-%dT%H:%M:%S} level={} msg=",
                                 std::chrono::floor<std::chrono::milliseconds>(record.time),
                                 levelName(record.level));
  appendValue(line, record.message);
  for (const Attr& a : record.attrs) {
    line += ' ';
    line += a.key;
    line += '=';
    appendValue(line, a.value);
  }
  line += '\n';
  // The line is complete before the lock is taken, so formatting runs in parallel and lines
  // written through this handler never interleave.
  std::lock_guard lock(mu_);
  out_ << line;
  out_.flush();
}

void CaptureHandler::handle(const Record& record) {
  std::lock_guard lock(mu_);
  records_.push_back(record);
}

std::vector<Record> CaptureHandler::records() const {
  std::lock_guard lock(mu_);
  // The copy is made under the lock, so the caller can read it while other threads keep logging.
  return records_;
}

void Logger::log(Level level, std::string_view message, std::vector<Attr> attrs) const {
  if (!handler_ || !handler_->enabled(level)) return;
  handler_->handle(Record{std::chrono::system_clock::now(), level, std::string(message), std::move(attrs)});
}

Logger discardLogger() {
  static const Logger logger(std::make_shared<DiscardHandler>());
  return logger;
}

Logger defaultLogger() {
  // The static is initialized once, and returned copies share its handler and therefore its mutex.
  static const Logger logger(std::make_shared<TextHandler>(std::cerr));
  return logger;
}

}  // namespace base
