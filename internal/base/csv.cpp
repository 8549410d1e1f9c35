#include "internal/base/csv.h"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>
#include <utf8proc.h>

namespace base {
namespace {

// Unicode White_Space. Code points below U+0100 are listed by hand; the rest
// are the space separators and the line and paragraph separators.
bool isWhiteSpace(utf8proc_int32_t cp) {
  switch (cp) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
      return true;
    default:
      break;
  }
  if (cp < 0x100) return false;
  switch (utf8proc_category(cp)) {
    case UTF8PROC_CATEGORY_ZS:  // U+1680, U+2000 to U+200A, U+202F, U+205F, U+3000
    case UTF8PROC_CATEGORY_ZL:  // U+2028
    case UTF8PROC_CATEGORY_ZP:  // U+2029
      return true;
    default:
      return false;
  }
}

bool beginsWithWhiteSpace(std::string_view field) {
  utf8proc_int32_t cp = 0;
  const auto width = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(field.data()),
                                      static_cast<utf8proc_ssize_t>(field.size()), &cp);
  // A first byte that does not start valid UTF-8 is not white space.
  return width > 0 && isWhiteSpace(cp);
}

// The stream's failure as an error, naming the system's cause when there is one.
Error streamFailure(int cause) {
  if (cause == 0) return newError("write output: stream failed");
  return newError(fmt::format("write output: {}", std::strerror(cause)));
}

}  // namespace

bool csvFieldNeedsQuotes(std::string_view field) {
  if (field.empty()) return false;
  if (field == "\\.") return true;
  if (field.find_first_of(",\"\r\n") != std::string_view::npos) return true;
  return beginsWithWhiteSpace(field);
}

CsvWriter::CsvWriter(std::ostream& out) : out_(out) { buffer_.reserve(bufferSize); }

void CsvWriter::append(std::string_view field) {
  if (!csvFieldNeedsQuotes(field)) {
    buffer_ += field;
    return;
  }
  buffer_ += '"';
  for (char c : field) {
    if (c == '"') buffer_ += '"';
    buffer_ += c;
  }
  buffer_ += '"';
}

Error CsvWriter::write(std::span<const std::string_view> record) {
  if (err_) return err_;
  for (std::size_t i = 0; i < record.size(); ++i) {
    if (i > 0) buffer_ += ',';
    append(record[i]);
  }
  buffer_ += '\n';
  if (buffer_.size() >= bufferSize) return drain();
  return {};
}

Error CsvWriter::write(std::span<const std::string> record) {
  std::vector<std::string_view> views(record.begin(), record.end());
  return write(std::span<const std::string_view>(views));
}

Error CsvWriter::write(std::initializer_list<std::string_view> record) {
  return write(std::span<const std::string_view>(record.begin(), record.size()));
}

Error CsvWriter::drain() {
  if (err_) return err_;
  if (buffer_.empty()) return {};
  errno = 0;
  out_.write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
  buffer_.clear();
  if (!out_) err_ = streamFailure(errno);
  return err_;
}

Error CsvWriter::flush() {
  if (Error err = drain()) return err;
  errno = 0;
  out_.flush();
  if (!out_) err_ = streamFailure(errno);
  return err_;
}

}  // namespace base
