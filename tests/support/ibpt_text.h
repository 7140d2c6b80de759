#pragma once

#include <string>
#include <vector>

// IBPT tables as a spreadsheet leaves them after an operator opened and saved them.
namespace pelmarin_testing {

// Saved under a Brazilian locale: a decimal comma in each of the four percentages (fields 5 to 8),
// every other field as it was.
std::string WithDecimalCommas(const std::string& table);

// Saved after the codes column was read as numbers: every code's leading zeros gone
// ("01012100" -> "1012100", "00000000" -> "0").
std::string WithoutLeadingZeros(const std::string& table);

// The text of a file of these lines, each ended by CR LF (none may hold a break of its own).
inline std::string TextOfLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text.append(line).append("\r\n");
  return text;
}

}  // namespace pelmarin_testing
