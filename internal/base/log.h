// Structured logging: records with a message, a level and key/value
// attributes, handed to a handler. The text handler writes one line a record
// ("time=... level=WARN msg=\"...\" err=\"...\""); the discard logger drops
// everything unformatted; CaptureHandler keeps records for tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"

namespace base {

enum class Level { debug = -4, info = 0, warning = 4 };

std::string_view levelName(Level level);  // "DEBUG", "INFO", "WARN"

// One attribute; values are kept as text, numbers in decimal.
struct Attr {
  std::string key;
  std::string value;

  Attr(std::string k, std::string v) : key(std::move(k)), value(std::move(v)) {}
  Attr(std::string k, const char* v) : key(std::move(k)), value(v) {}
  Attr(std::string k, std::string_view v) : key(std::move(k)), value(v) {}
  Attr(std::string k, const Error& e) : key(std::move(k)), value(e.text()) {}
  Attr(std::string k, bool v) : key(std::move(k)), value(v ? "true" : "false") {}
  Attr(std::string k, std::int64_t v) : key(std::move(k)), value(std::to_string(v)) {}
  Attr(std::string k, std::int32_t v) : key(std::move(k)), value(std::to_string(v)) {}
  Attr(std::string k, std::uint32_t v) : key(std::move(k)), value(std::to_string(v)) {}
  Attr(std::string k, std::uint64_t v) : key(std::move(k)), value(std::to_string(v)) {}
};

struct Record {
  std::chrono::system_clock::time_point time;
  Level level;
  std::string message;
  std::vector<Attr> attrs;
};

class Handler {
 public:
  virtual ~Handler() = default;
  virtual bool enabled(Level level) const = 0;
  virtual void handle(const Record& record) = 0;
};

// Writes records as key=value text lines to a stream at or above minLevel.
class TextHandler final : public Handler {
 public:
  explicit TextHandler(std::ostream& out, Level minLevel = Level::info);
  bool enabled(Level level) const override { return level >= minLevel_; }
  void handle(const Record& record) override;

 private:
  std::mutex mu_;
  std::ostream& out_;
  Level minLevel_;
};

// Keeps every record, all levels, for inspection by tests.
class CaptureHandler final : public Handler {
 public:
  bool enabled(Level) const override { return true; }
  void handle(const Record& record) override;
  std::vector<Record> records() const;

 private:
  mutable std::mutex mu_;
  std::vector<Record> records_;
};

class Logger {
 public:
  explicit Logger(std::shared_ptr<Handler> handler) : handler_(std::move(handler)) {}

  void log(Level level, std::string_view message, std::vector<Attr> attrs = {}) const;
  void debug(std::string_view message, std::vector<Attr> attrs = {}) const {
    log(Level::debug, message, std::move(attrs));
  }
  void info(std::string_view message, std::vector<Attr> attrs = {}) const {
    log(Level::info, message, std::move(attrs));
  }
  void warn(std::string_view message, std::vector<Attr> attrs = {}) const {
    log(Level::warning, message, std::move(attrs));
  }

  const std::shared_ptr<Handler>& handler() const { return handler_; }

 private:
  std::shared_ptr<Handler> handler_;
};

// A logger that drops every record, at every level, unformatted.
Logger discardLogger();
// The process's default logger: text to standard error at info level.
Logger defaultLogger();

}  // namespace base
