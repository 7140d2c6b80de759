#include "update/ibpt_line.h"

#include "tables/float_text.h"
#include "update/text.h"

namespace update {
namespace {

// Takes the text before the first ";" of `rest` and drops it with its ";". Without a ";" the
// field is empty and `rest` stays as it is, which is why the tail of a line never counts.
std::string_view ExtractField(std::string_view& rest) {
  const std::size_t semicolon = rest.find(';');
  if (semicolon == std::string_view::npos) return {};
  std::string_view field = rest.substr(0, semicolon);
  rest.remove_prefix(semicolon + 1);
  return field;
}

// A spreadsheet saving under a Brazilian locale writes "13,45" for the published "13.45": either
// mark is the decimal one, so that a file reads the same under every locale.
std::string Percentage(std::string_view field, char decimalSeparator, bool& dot, bool& comma) {
  std::string text(field);
  std::size_t mark = text.find('.');
  dot = dot || mark != std::string::npos;
  const std::size_t firstComma = text.find(',');
  comma = comma || firstComma != std::string::npos;
  if (mark == std::string::npos) mark = firstComma;
  if (mark != std::string::npos) text[mark] = decimalSeparator;
  return Trim(text);
}

}  // namespace

bool LineHoldsRates(const IbptLineFields& fields, char decimalSeparator) {
  if (fields.code.empty()) return false;
  for (const std::string* rate :
       {&fields.trib, &fields.tribImp, &fields.tribEst, &fields.tribMun}) {
    if (rate->empty() || !tables::ParseFloatText(*rate, decimalSeparator)) return false;
  }
  return true;
}

std::string IbptLineDescription(std::string_view line) {
  std::string_view rest = line;
  for (int i = 0; i < 3; ++i) ExtractField(rest);
  const std::string_view field = TrimmedView(ExtractField(rest));
  if (field.size() < 2 || field.front() != '"' || field.back() != '"') return std::string(field);
  std::string text;
  const std::string_view inside = field.substr(1, field.size() - 2);
  for (std::size_t i = 0; i < inside.size(); ++i) {
    text += inside[i];
    if (inside[i] == '"' && i + 1 < inside.size() && inside[i + 1] == '"') ++i;
  }
  return Trim(text);
}

IbptLineFields SplitIbptLine(std::string_view line, char decimalSeparator) {
  std::string_view rest = line;
  IbptLineFields fields;
  fields.code = Trim(ExtractField(rest));
  std::string_view field5;
  for (int i = 0; i < 4; ++i) field5 = ExtractField(rest);  // fields 2, 3, 4 are not used
  bool dot = false;
  bool comma = false;
  fields.trib = Percentage(field5, decimalSeparator, dot, comma);
  fields.tribImp = Percentage(ExtractField(rest), decimalSeparator, dot, comma);
  fields.tribEst = Percentage(ExtractField(rest), decimalSeparator, dot, comma);
  fields.tribMun = Percentage(ExtractField(rest), decimalSeparator, dot, comma);
  fields.mixedDecimalMarks = dot && comma;
  // A mixed line's marks mean nothing: its texts stay as the file wrote them, for the report.
  if (fields.mixedDecimalMarks) {
    std::string_view raw = line;
    ExtractField(raw);
    for (int i = 0; i < 4; ++i) field5 = ExtractField(raw);
    fields.trib = Trim(field5);
    fields.tribImp = Trim(ExtractField(raw));
    fields.tribEst = Trim(ExtractField(raw));
    fields.tribMun = Trim(ExtractField(raw));
  }
  return fields;
}

}  // namespace update
