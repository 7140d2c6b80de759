#include "update/ibpt_line.h"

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

std::string Percentage(std::string_view field, char decimalSeparator) {
  std::string text(field);
  const std::size_t dot = text.find('.');
  if (dot != std::string::npos) text[dot] = decimalSeparator;
  return Trim(text);
}

}  // namespace

IbptLineFields SplitIbptLine(std::string_view line, char decimalSeparator) {
  std::string_view rest = line;
  IbptLineFields fields;
  fields.code = Trim(ExtractField(rest));
  std::string_view field5;
  for (int i = 0; i < 4; ++i) field5 = ExtractField(rest);  // fields 2, 3, 4 are not used
  fields.trib = Percentage(field5, decimalSeparator);
  fields.tribImp = Percentage(ExtractField(rest), decimalSeparator);
  fields.tribEst = Percentage(ExtractField(rest), decimalSeparator);
  fields.tribMun = Percentage(ExtractField(rest), decimalSeparator);
  return fields;
}

}  // namespace update
