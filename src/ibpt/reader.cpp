/*
 * Turns table lines into code and percentage texts and judges whether the NCM table would take
 * them. SplitLine comes first: it brings the percentages to one decimal mark, and RatesOfLine then
 * parses them, so both must be given the same `decimalSeparator`. RatesOfFile runs that pair over
 * a file's lines to tell a rate table from anything else. The text functions at the end work on
 * percentages already split and name the ones a report should show.
 */
#include "ibpt/reader.h"

#include <optional>

#include "ibpt/layout.h"
#include "tables/float_text.h"
#include "text/trim.h"

namespace ibpt {
namespace {

// A spreadsheet saving under a Brazilian locale writes "13,45" for the published "13.45": either
// mark is the decimal one, so that a file reads the same under every locale.
std::string Percentage(std::string_view field, char decimalSeparator, bool& dot, bool& comma) {
  std::string text(field);
  std::size_t mark = text.find('.');
  // The flags are only ever raised, so they gather over the four percentages of a line: "4.1" in
  // one and "4,1" in another count as mixed, just as "1.234,5" alone does.
  dot = dot || mark != std::string::npos;
  const std::size_t firstComma = text.find(',');
  comma = comma || firstComma != std::string::npos;
  if (mark == std::string::npos) mark = firstComma;
  // Only one mark is replaced: with "." as separator, "13,45" becomes "13.45".
  if (mark != std::string::npos) text[mark] = decimalSeparator;
  return std::string(text::TrimmedView(text));
}

// The text of percentage `i` as the report names it: `estadual "4,1x"`.
std::string Named(std::size_t i, std::string_view text) {
  return std::string(NameOf(kRateColumns[i])) + " \"" + std::string(text) + "\"";
}

}  // namespace

LineFields SplitLine(std::string_view line, char decimalSeparator) {
  LineFields fields;
  fields.code = std::string(text::TrimmedView(FieldAt(line, Column::Code)));
  bool dot = false;
  bool comma = false;
  for (std::size_t i = 0; i < kRateColumns.size(); ++i) {
    fields.rates[i] = Percentage(FieldAt(line, kRateColumns[i]), decimalSeparator, dot, comma);
  }
  fields.mixedDecimalMarks = dot && comma;
  // A mixed line's marks mean nothing: its texts stay as the file wrote them, for the report.
  if (fields.mixedDecimalMarks) {
    // Cut from the line again, because Percentage has already replaced marks in the texts held so
    // far.
    for (std::size_t i = 0; i < kRateColumns.size(); ++i) {
      fields.rates[i] = std::string(text::TrimmedView(FieldAt(line, kRateColumns[i])));
    }
  }
  return fields;
}

std::string Description(std::string_view line) {
  const std::string_view field = text::TrimmedView(FieldAt(line, Column::Description));
  // A lone double quote is both front and back of its field, hence the length check; it is
  // returned as it stands.
  if (field.size() < 2 || field.front() != '"' || field.back() != '"') return std::string(field);
  std::string unquoted;
  const std::string_view inside = field.substr(1, field.size() - 2);
  for (std::size_t i = 0; i < inside.size(); ++i) {
    unquoted += inside[i];
    // Steps over the second quote of a pair, so 5"" tube inside the quotes becomes 5" tube; a
    // single quote is kept.
    if (inside[i] == '"' && i + 1 < inside.size() && inside[i + 1] == '"') ++i;
  }
  return std::string(text::TrimmedView(unquoted));
}

LineRates RatesOfLine(const LineFields& fields, char decimalSeparator) {
  if (fields.code.empty() || fields.mixedDecimalMarks) return LineRates::None;
  bool inRange = true;
  for (const std::string& rate : fields.rates) {
    if (rate.empty()) return LineRates::None;
    const std::optional<double> value = tables::ParseFloatText(rate, decimalSeparator);
    if (!value) return LineRates::None;
    // The loop goes on after a rate out of range, because a later blank or unreadable one still
    // makes the line None: "2000" followed by "" is None, not OutOfRange. Both ends are allowed,
    // so 0 and 1000 pass.
    if (!(*value >= kLowestRate && *value <= kHighestRate)) inRange = false;
  }
  return inRange ? LineRates::Usable : LineRates::OutOfRange;
}

FileRates RatesOfFile(const Lines& lines, char decimalSeparator) {
  bool outOfRange = false;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const LineRates rates = RatesOfLine(SplitLine(lines[i], decimalSeparator), decimalSeparator);
    if (rates == LineRates::Usable) return FileRates::Usable;
    outOfRange = outOfRange || rates == LineRates::OutOfRange;
  }
  return outOfRange ? FileRates::OnlyOutOfRange : FileRates::None;
}

std::string NotANumberText(const std::array<std::string, 4>& rates, char decimalSeparator) {
  for (std::size_t i = 0; i < rates.size(); ++i) {
    const std::string_view text = text::TrimmedView(rates[i]);
    // Blanks are passed over, although RatesOfLine turns a line down for one, so an empty result
    // does not mean that the line was usable.
    if (!text.empty() && !tables::ParseFloatText(text, decimalSeparator)) return Named(i, text);
  }
  return {};
}

std::string OutOfRangeText(const std::array<std::string, 4>& rates, char decimalSeparator) {
  for (std::size_t i = 0; i < rates.size(); ++i) {
    const std::string_view text = text::TrimmedView(rates[i]);
    if (text.empty()) continue;
    const std::optional<double> value = tables::ParseFloatText(text, decimalSeparator);
    if (value && !(*value >= kLowestRate && *value <= kHighestRate)) return Named(i, text);
  }
  return {};
}

std::string MarkedRatesText(const std::array<std::string, 4>& rates) {
  std::string marked;
  for (std::size_t i = 0; i < rates.size(); ++i) {
    if (rates[i].find_first_of(".,") == std::string::npos) continue;
    if (!marked.empty()) marked += ", ";
    marked += Named(i, rates[i]);
  }
  return marked;
}

}  // namespace ibpt
