#pragma once

#include <string>
#include <string_view>

namespace update {

// The five texts the update takes from one line of the IBPT table.
struct IbptLineFields {
  std::string code;     // field 1
  std::string trib;     // field 5
  std::string tribImp;  // field 6
  std::string tribEst;  // field 7
  std::string tribMun;  // field 8, only when a ";" follows it
};

// Cuts a line at its ";" (no quoting: every ";" separates) and keeps fields 1 and 5 to 8, each
// trimmed; in the four percentages the first "." becomes `decimalSeparator` before trimming, so
// the file's decimal point reads as a number on this system. Text after the last ";" is never a
// field. Accepts any text.
IbptLineFields SplitIbptLine(std::string_view line, char decimalSeparator);

}  // namespace update
