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
  // The four percentages hold both a "." and a ",": which one is the decimal mark cannot be told
  // (one may group thousands, or the line came from two sources), so the line is no table's.
  bool mixedDecimalMarks = false;
};

// Cuts a line at its ";" (no quoting: every ";" separates) and keeps fields 1 and 5 to 8, each
// trimmed. A percentage may be written with "." or "," as its decimal mark, whatever this
// system's locale: its first "." (or, holding none, its first ",") becomes `decimalSeparator`
// before trimming, so that "13.45" and "13,45" read as the same number on this system. Text after
// the last ";" is never a field. Accepts any text.
IbptLineFields SplitIbptLine(std::string_view line, char decimalSeparator);

// A line the NCM table would take whole: a code and four percentages that convert as the fields
// convert them (`fields` split with `decimalSeparator`). A file without a single one is not a
// tax-rate table at all; the first such line of a code is the one the refill stores.
bool LineHoldsRates(const IbptLineFields& fields, char decimalSeparator);

// Field 4 of the published layout, the description, trimmed, without the double quotes around it
// ("" inside it standing for one); counted from the line's start, as SplitIbptLine counts.
std::string IbptLineDescription(std::string_view line);

}  // namespace update
