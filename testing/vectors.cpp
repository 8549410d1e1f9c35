/*
 * Reads a tab-separated table into rows that keep their cells exactly as written, and decodes a
 * cell only when a caller asks for it. Loading splits each line on tabs, takes the first as the
 * header and checks every later line against its width. Rows share that header through a shared
 * pointer, so a row copied out of a table stays usable after the table is gone. Column lookups go
 * by name through the header, and the typed readers build on the raw cell. Failures surface as
 * exceptions that quote the offending text or position.
 */
#include "testing/vectors.h"

#include <charconv>
#include <fstream>
#include <stdexcept>

#include <fmt/format.h>

namespace testsupport::vectors {
namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;  // the tables write lower-case digits only
}

// Keeps empty parts, so n separators give n + 1 parts and joining them with sep restores the text.
// Empty text therefore gives one empty part, not none.
std::vector<std::string> splitOn(std::string_view text, char sep) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find(sep, start);
    if (end == std::string_view::npos) {
      parts.emplace_back(text.substr(start));
      return parts;
    }
    parts.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
}

}  // namespace

std::string decodeCell(std::string_view cell) {
  std::string out;
  out.reserve(cell.size());
  for (std::size_t i = 0; i < cell.size(); ++i) {
    if (cell[i] != '\\') {
      out.push_back(cell[i]);
      continue;
    }
    // Tested before the \x form so that an escaped backslash followed by "xff" decodes to a
    // backslash and three plain characters, not to one byte.
    if (i + 1 < cell.size() && cell[i + 1] == '\\') {
      out.push_back('\\');
      ++i;
      continue;
    }
    // Both digits must lie inside the cell; a cut-off "\x4" falls through to the throw.
    if (i + 3 < cell.size() && cell[i + 1] == 'x') {
      int hi = hexDigit(cell[i + 2]);
      int lo = hexDigit(cell[i + 3]);
      if (hi >= 0 && lo >= 0) {
        // For "\xc3", hi is 12 and lo is 3, giving byte 195.
        out.push_back(static_cast<char>(hi * 16 + lo));
        // With the loop's own increment this passes all four characters of the escape.
        i += 3;
        continue;
      }
    }
    throw std::runtime_error(fmt::format("bad escape at offset {} in cell {:?}", i, cell));
  }
  return out;
}

std::vector<std::string> decodeList(std::string_view cell) {
  // Needed because splitOn would return one empty item here.
  if (cell.empty()) return {};
  std::vector<std::string> items;
  // Splitting comes before decoding, so a space written as "\x20" stays inside its item.
  for (const std::string& item : splitOn(cell, ' ')) items.push_back(decodeCell(item));
  return items;
}

std::vector<std::string> decodeList(std::string_view cell, std::size_t count) {
  std::vector<std::string> items = decodeList(cell);
  // An empty cell is ambiguous: the count decides between no items and a single empty one.
  if (count == 1 && items.empty()) items.emplace_back();
  if (items.size() != count) {
    throw std::runtime_error(
        fmt::format("list cell {:?} holds {} items, the count says {}", cell, items.size(), count));
  }
  return items;
}

// A linear scan; if a name is repeated in the header, the first column wins.
std::size_t Header::columnIndex(std::string_view column) const {
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (columns[i] == column) return i;
  }
  throw std::runtime_error(fmt::format("{} has no column {:?}", name, column));
}

const std::string& Row::raw(std::string_view column) const {
  return cells_.at(header_->columnIndex(column));
}

std::string Row::text(std::string_view column) const { return decodeCell(raw(column)); }

std::vector<std::string> Row::list(std::string_view column) const {
  return decodeList(raw(column));
}

std::vector<std::string> Row::list(std::string_view column, std::size_t count) const {
  return decodeList(raw(column), count);
}

long long Row::integer(std::string_view column) const {
  const std::string& cell = raw(column);
  long long value = 0;
  auto [end, ec] = std::from_chars(cell.data(), cell.data() + cell.size(), value);
  // The end check refuses trailing characters such as "12x"; empty and out-of-range cells are
  // refused through ec.
  if (ec != std::errc() || end != cell.data() + cell.size()) {
    throw std::runtime_error(fmt::format("{}: column {} is not an integer", where(), column));
  }
  return value;
}

unsigned long long Row::hex(std::string_view column) const {
  const std::string& cell = raw(column);
  unsigned long long value = 0;
  auto [end, ec] = std::from_chars(cell.data(), cell.data() + cell.size(), value, 16);
  // A "0x" prefix is refused too: parsing stops after the 0, short of the cell's end.
  if (cell.empty() || ec != std::errc() || end != cell.data() + cell.size()) {
    throw std::runtime_error(fmt::format("{}: column {} is not hexadecimal", where(), column));
  }
  return value;
}

std::string Row::where() const {
  std::string line;
  for (std::size_t i = 0; i < cells_.size(); ++i) {
    if (i > 0) line += '\t';
    line += cells_[i];
  }
  return fmt::format("{}:{}: {}", header_->name, line_, line);
}

Table Table::load(std::string_view name) {
#ifdef ENVOBENCH_VECTORS_DIR
  return loadFrom(ENVOBENCH_VECTORS_DIR, name);
#else
  throw std::runtime_error("ENVOBENCH_VECTORS_DIR is not defined");
#endif
}

Table Table::loadFrom(std::string_view dir, std::string_view name) {
  std::string path = fmt::format("{}/{}", dir, name);
  // Binary mode leaves line endings untranslated, so a carriage return would stay in the last
  // cell.
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(fmt::format("cannot open {}", path));

  auto header = std::make_shared<Header>();
  header->name = std::string(name);
  Table table;
  std::string line;
  std::size_t lineNo = 0;
  while (std::getline(in, line)) {
    ++lineNo;
    std::vector<std::string> cells = splitOn(line, '\t');
    if (lineNo == 1) {
      header->columns = std::move(cells);
      continue;
    }
    // This check lets Table::where index cells without a bounds test. A blank line counts as one
    // empty cell, so it fails in a table with several columns.
    if (cells.size() != header->columns.size()) {
      throw std::runtime_error(fmt::format("{}:{}: {} cells, the header names {} columns", name,
                                           lineNo, cells.size(), header->columns.size()));
    }
    Row row;
    row.header_ = header;
    row.line_ = lineNo;
    row.cells_ = std::move(cells);
    table.rows_.push_back(std::move(row));
  }
  if (lineNo == 0) throw std::runtime_error(fmt::format("{} is empty", path));
  if (table.rows_.empty()) throw std::runtime_error(fmt::format("{} has no cases", path));
  table.header_ = std::move(header);
  return table;
}

std::vector<Row> Table::where(std::string_view column, std::string_view value) const {
  std::size_t index = header_->columnIndex(column);
  std::vector<Row> matching;
  for (const Row& row : rows_) {
    // Compares the undecoded text, so value must be spelled as in the file: "0" does not match
    // "00000000".
    if (row.cells_[index] == value) matching.push_back(row);
  }
  if (matching.empty()) {
    throw std::runtime_error(fmt::format("{} has no case with {} = {:?}", name(), column, value));
  }
  return matching;
}

}  // namespace testsupport::vectors
