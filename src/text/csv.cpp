/*
 * Splits the text in one pass over its bytes; whether a quoted field is open decides if a byte is
 * content or structure. Bytes gather in one field buffer, which is moved into the row, and the row
 * into the result, as each ends.
 */
#include "text/csv.h"

#include <utility>

namespace text {

std::vector<std::vector<std::string>> SplitCsv(std::string_view csv, char separator) {
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> row;
  std::string field;
  bool quoted = false;
  bool fieldStarted = false;  // the field has a first character: a quote after it is text
  bool rowStarted = false;    // something of the row was read: the text's end closes it
  auto endField = [&] {
    row.push_back(std::move(field));
    // A moved-from string has an unspecified value, so it is cleared before the next field uses
    // it.
    field.clear();
    fieldStarted = false;
  };
  auto endRow = [&] {
    endField();
    rows.push_back(std::move(row));
    row.clear();
    rowStarted = false;
  };
  for (std::size_t i = 0; i < csv.size(); ++i) {
    const char c = csv[i];
    if (quoted) {
      if (c != '"') {
        field += c;
      } else if (i + 1 < csv.size() && csv[i + 1] == '"') {
        field += '"';
        ++i;
      } else {
        quoted = false;
      }
      continue;
    }
    if (c == '\r' || c == '\n') {
      // Takes CR LF as one break; otherwise its LF would add a blank row.
      if (c == '\r' && i + 1 < csv.size() && csv[i + 1] == '\n') ++i;
      endRow();
      continue;
    }
    rowStarted = true;
    if (c == separator) {
      endField();
    } else if (c == '"' && !fieldStarted) {
      quoted = true;
      // Stays set after the closing quote, so "a"b"c gives ab"c.
      fieldStarted = true;
    } else {
      field += c;
      fieldStarted = true;
    }
  }
  if (quoted) throw CsvQuoteError(rows.size() + 1);
  // With ';' as separator, a final "a;" still gives two fields, the second empty.
  if (rowStarted) endRow();
  return rows;
}

}  // namespace text
