/*
 * Builds the header line and cuts single fields out of a line by counting ";" from either end. The
 * cutters copy nothing: what they return points into the caller's line, which must outlive it.
 */
#include "ibpt/layout.h"

#include <algorithm>

namespace ibpt {

std::string HeaderLine() {
  std::string line;
  for (const std::string_view name : kColumnNames) {
    if (!line.empty()) line += ';';
    line += name;
  }
  return line;
}

std::string_view FieldAt(std::string_view line, Column column) {
  std::size_t start = 0;
  for (std::size_t i = 0;; ++i) {
    const std::size_t semicolon = line.find(';', start);
    if (semicolon == std::string_view::npos) return {};
    if (i == static_cast<std::size_t>(column)) return line.substr(start, semicolon - start);
    start = semicolon + 1;
  }
}

std::size_t FieldCount(std::string_view line) {
  return static_cast<std::size_t>(std::count(line.begin(), line.end(), ';')) + 1;
}

std::string_view FieldFromEnd(std::string_view line, std::size_t fromEnd) {
  std::size_t end = line.size();  // just past the field
  // For "a;b;c" and `fromEnd` 2, `end` moves from 5 to 3 and the field is "b".
  for (std::size_t k = 1; k < fromEnd; ++k) end = line.rfind(';', end - 1);
  // An `end` of 0 is an empty first field; `end - 1` would wrap and search the whole line.
  const std::size_t before = end == 0 ? std::string_view::npos : line.rfind(';', end - 1);
  const std::size_t begin = before == std::string_view::npos ? 0 : before + 1;
  return line.substr(begin, end - begin);
}

}  // namespace ibpt
