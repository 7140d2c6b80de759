#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// Reading comma- or semicolon-separated text into rows of fields, for the files the program reads
// back (the demo's products, the undo backup's tables). The rules, one for every such file:
// - CR LF, LF or CR end a row; the last row needs none, and a line break at the very end starts
//   no further row. A blank line is a row of one empty field; what it means is the caller's.
// - A field that begins with a quote is quoted up to the next lone quote: two quotes inside stand
//   for one, and separators and line breaks inside are the field's own. What follows the closing
//   quote, up to the next separator, is kept as written.
// - A quote anywhere else is an ordinary character.
// Bytes are returned as they stand; no encoding is checked and no blank is trimmed.
namespace text {

// The text ended inside a quoted field. Row() is the row (from 1) where that field began.
class CsvQuoteError : public std::runtime_error {
 public:
  explicit CsvQuoteError(std::size_t row)
      : std::runtime_error("a quoted field does not end"), row_(row) {}
  std::size_t Row() const { return row_; }

 private:
  std::size_t row_;
};

// The rows of `csv`, `separator` between the fields of a row. CsvQuoteError when a quoted field
// is not closed.
std::vector<std::vector<std::string>> SplitCsv(std::string_view csv, char separator);

}  // namespace text
