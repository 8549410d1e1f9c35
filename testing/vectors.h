// Test support: reads the reference vector tables (tab-separated, one case a
// line, a header naming the columns) and decodes their escaped cells.
//
// A cell stands for bytes: "\\" is one backslash, "\xNN" the byte 0xNN, any
// other character itself. A list cell holds items separated by single spaces
// (a space inside an item is written "\x20"); a count column tells an empty
// list from a list of one empty item.
//
// Loading throws std::runtime_error on a missing file or a malformed table, so
// a test that reads a broken table fails instead of passing on zero rows.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testsupport::vectors {

// The bytes a cell stands for. Throws std::runtime_error on a bad escape.
std::string decodeCell(std::string_view cell);

// The items of a list cell, each decoded. An empty cell is the empty list.
std::vector<std::string> decodeList(std::string_view cell);

// The items of a list cell with a known item count: an empty cell with count
// 1 is one empty item. Throws when the cell does not hold count items.
std::vector<std::string> decodeList(std::string_view cell, std::size_t count);

class Table;

// The table's name and column names, shared by its rows.
struct Header {
  std::string name;
  std::vector<std::string> columns;
  std::size_t columnIndex(std::string_view column) const;
};

// One case of a table. Columns are named as in the table's header; naming a
// column the table does not have throws.
class Row {
 public:
  // The cell as written in the file, undecoded.
  const std::string& raw(std::string_view column) const;
  // The bytes the cell stands for.
  std::string text(std::string_view column) const;
  // The cell as a list (see decodeList).
  std::vector<std::string> list(std::string_view column) const;
  std::vector<std::string> list(std::string_view column, std::size_t count) const;
  // The cell as a signed or unsigned decimal integer, or as hexadecimal.
  long long integer(std::string_view column) const;
  unsigned long long hex(std::string_view column) const;

  // Line number in the file (the header is line 1).
  std::size_t line() const { return line_; }
  // "file.tsv:12: <the raw line>", for failure messages (SCOPED_TRACE).
  std::string where() const;

 private:
  friend class Table;
  std::shared_ptr<const Header> header_;
  std::size_t line_ = 0;
  std::vector<std::string> cells_;
};

class Table {
 public:
  // Reads name (for example "floats.tsv") from the vectors directory
  // (ENVOBENCH_VECTORS_DIR unless dir is given).
  static Table load(std::string_view name);
  static Table loadFrom(std::string_view dir, std::string_view name);

  const std::string& name() const { return header_->name; }
  const std::vector<std::string>& columns() const { return header_->columns; }
  // On a temporary table the rows are handed over, so that
  // `for (const Row& row : Table::load("x.tsv").rows())` does not dangle.
  const std::vector<Row>& rows() const& { return rows_; }
  std::vector<Row> rows() && { return std::move(rows_); }
  // The rows whose raw cell in column equals value. Throws when none match.
  std::vector<Row> where(std::string_view column, std::string_view value) const;

 private:
  std::shared_ptr<const Header> header_;
  std::vector<Row> rows_;
};

}  // namespace testsupport::vectors
