/*
 * Rewrites semicolon-separated table text byte by byte, keeping its line breaks as they are.
 */
#include "support/ibpt_text.h"

namespace pelmarin_testing {

std::string WithDecimalCommas(const std::string& table) {
  std::string out;
  int field = 0;
  for (const char c : table) {
    if (c == '\n' || c == '\r') field = 0;
    if (c == ';') ++field;
    // `field` counts the semicolons passed on this line: in "a;b;c;d;1.5" the dot is met at field
    // 4, the fifth, and becomes a comma.
    out += (c == '.' && field >= 4 && field <= 7) ? ',' : c;
  }
  return out;
}

std::string WithoutLeadingZeros(const std::string& table) {
  std::string out;
  bool lineStart = true;
  bool header = true;
  for (std::size_t i = 0; i < table.size(); ++i) {
    const char c = table[i];
    if (c == '\n' || c == '\r') {
      // Only the LF ends the header, whose line is copied unchanged.
      if (c == '\n') header = false;
      lineStart = true;
      out += c;
      continue;
    }
    if (lineStart && !header) {
      // Drop the zeros before the code's first other digit, keeping one for a code of zeros.
      std::size_t end = i;
      while (end < table.size() && table[end] == '0') ++end;
      // For "0000;" `end` stops at the semicolon and steps back, leaving "0".
      if (end > i && (end == table.size() || table[end] == ';')) --end;
      i = end;
      lineStart = false;
      if (i < table.size()) out += table[i];
      continue;
    }
    lineStart = false;
    out += c;
  }
  return out;
}

}  // namespace pelmarin_testing
