#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "ibpt/lines.h"

// Reading an IBPT table (ibpt/layout.h) as the update takes it: each line's code and four
// percentages, its description, whether the NCM table would take it, and whether a file is an IBPT
// table at all. Every text is Windows-1252, as the file holds it.
namespace ibpt {

// The five texts the update takes from one line.
struct LineFields {
  std::string code;                  // trimmed
  std::array<std::string, 4> rates;  // kRateColumns, trimmed; municipal only when a ";" follows it
  // The four percentages hold both a "." and a ",": which one is the decimal mark cannot be told
  // (one may group thousands, or the line came from two sources), so the line is no table's.
  bool mixedDecimalMarks = false;

  bool operator==(const LineFields&) const = default;
};

// Cuts a line at its ";" (FieldAt) and keeps the code and the four percentages, each trimmed. A
// percentage may be written with "." or "," as its decimal mark, whatever this system's locale: its
// first "." (or, holding none, its first ",") becomes `decimalSeparator` before trimming, so that
// "13.45" and "13,45" read as the same number on this system. A line that mixes both marks keeps
// its percentages as the file wrote them (trimmed), for the report. Accepts any text.
LineFields SplitLine(std::string_view line, char decimalSeparator);

// The description, trimmed, without the double quotes around it ("" inside it standing for one).
std::string Description(std::string_view line);

// The percentages a line may hold, both ends included: a share of a price, which the published
// tables keep under 61 (decisions.md). Far above every published value, so that a new high rate is
// stored, and far below what only a broken file holds (1e20, a negative share).
inline constexpr int kLowestRate = 0;
inline constexpr int kHighestRate = 1000;

enum class LineRates {
  None,        // no code, mixed marks, or a percentage blank or no number
  OutOfRange,  // four numbers, one outside [kLowestRate, kHighestRate]
  Usable,      // what the NCM table takes whole
};

// Whether the NCM table would take a line whole: a code and four percentages that convert as the
// table's fields convert them (`fields` split with `decimalSeparator`), each in range.
LineRates RatesOfLine(const LineFields& fields, char decimalSeparator);

enum class FileRates {
  Usable,          // at least one line after the header is Usable
  OnlyOutOfRange,  // none is, and some line holds four numbers with one out of range
  None,            // no line holds rates: the file is not a tax-rate table at all
};

// What the lines after the header say of the file as a tax-rate table; it stops at the first line
// the NCM table would take.
FileRates RatesOfFile(const Lines& lines, char decimalSeparator);

// Why a line after the header stored nothing in the NCM table.
enum class SkipReason : std::uint8_t {
  NoCode,             // the line has no code
  Duplicate,          // an earlier line brought the same code; the first wins
  NotANumber,         // one of the four percentages is not a number
  MixedDecimalMarks,  // the percentages hold both "." and ","
  Refused,            // the table refused the code or a value
  OutOfRange,         // one of the four percentages is a number outside the range above
};

// What a skip's detail names, a percentage as `estadual "4,1x"` (its column's header name and its
// text, each of `rates` as the line gave it and trimmed):
// - the first that is not a number; empty when each is blank or a number;
std::string NotANumberText(const std::array<std::string, 4>& rates, char decimalSeparator);
// - the first that is a number out of range; empty when each is blank, no number or inside;
std::string OutOfRangeText(const std::array<std::string, 4>& rates, char decimalSeparator);
// - each that holds a "." or a ",", as `nacionalfederal "1.5", estadual "4,1"` (untrimmed).
std::string MarkedRatesText(const std::array<std::string, 4>& rates);

}  // namespace ibpt
