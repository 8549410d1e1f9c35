// A CSV writer over an output stream: comma separator, "\n" line ends, a
// field quoted only when it must be.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"

namespace base {

class CsvWriter {
 public:
  // Bytes are collected up to this many before they go to the stream.
  static constexpr std::size_t bufferSize = 4096;

  // Writes to out, which must outlive the writer. Nothing reaches out before
  // the buffer fills or flush() is called.
  explicit CsvWriter(std::ostream& out);
  CsvWriter(const CsvWriter&) = delete;
  CsvWriter& operator=(const CsvWriter&) = delete;

  // Appends one record: the fields separated by commas, then a line feed. A
  // field is quoted when it holds a comma, a double quote, a carriage return
  // or a line feed, when it begins with a white-space character, or when it
  // is exactly "\." ; inside quotes a double quote is doubled. An empty field
  // is never quoted. Returns the stream's failure when the buffer had to be
  // passed on and that failed.
  Error write(std::span<const std::string> record);
  Error write(std::span<const std::string_view> record);
  Error write(std::initializer_list<std::string_view> record);

  // Passes everything buffered to the stream and flushes the stream.
  Error flush();

  // The first failure of the stream, kept: once the stream has failed every
  // later write and flush reports it again.
  Error error() const { return err_; }

 private:
  void append(std::string_view field);
  Error drain();

  std::ostream& out_;
  std::string buffer_;
  Error err_;
};

// Whether a field has to be written in quotes (see CsvWriter::write).
bool csvFieldNeedsQuotes(std::string_view field);

}  // namespace base
