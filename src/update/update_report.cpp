#include "update/update_report.h"

#include <cctype>
#include <optional>

#include "platform/decimal_separator.h"
#include "tables/errors.h"
#include "tables/float_text.h"
#include "tables/table.h"
#include "update/table_fields.h"
#include "update/text.h"

namespace update {
namespace {

// The file's own names for the four columns, so that the operator finds the one at fault.
constexpr const char* kRateColumns[] = {"nacionalfederal", "importadosfederal", "estadual",
                                        "municipal"};

}  // namespace

std::string NotANumberText(const std::array<std::string, 4>& rates) {
  const char separator = platform::DecimalSeparator();
  for (std::size_t i = 0; i < rates.size(); ++i) {
    const std::string text = Trim(rates[i]);
    if (!text.empty() && !tables::ParseFloatText(text, separator)) {
      return std::string(kRateColumns[i]) + " \"" + text + "\"";
    }
  }
  return {};
}

std::string OutOfRangeText(const std::array<std::string, 4>& rates) {
  const char separator = platform::DecimalSeparator();
  for (std::size_t i = 0; i < rates.size(); ++i) {
    const std::string text = Trim(rates[i]);
    if (text.empty()) continue;
    const std::optional<double> value = tables::ParseFloatText(text, separator);
    if (value && !(*value >= kLowestRate && *value <= kHighestRate)) {
      return std::string(kRateColumns[i]) + " \"" + text + "\"";
    }
  }
  return {};
}

std::string MarkedRatesText(const std::array<std::string, 4>& rates) {
  std::string text;
  for (std::size_t i = 0; i < rates.size(); ++i) {
    if (rates[i].find_first_of(".,") == std::string::npos) continue;
    if (!text.empty()) text += ", ";
    text += std::string(kRateColumns[i]) + " \"" + rates[i] + "\"";
  }
  return text;
}

std::string SkippedReasonText(const SkippedLine& skipped) {
  switch (skipped.reason) {
    case SkippedLine::Reason::NoCode:
      return "linha sem c\xF3"
             "digo";
    case SkippedLine::Reason::Duplicate:
      return skipped.detail.empty() ? std::string(
                                          "c\xF3"
                                          "digo repetido")
                                    : "c\xF3"
                                      "digo repetido (vale o da linha " +
                                          skipped.detail + ")";
    case SkippedLine::Reason::NotANumber:
      return "valor que n\xE3o \xE9 n\xFAmero: " + skipped.detail;
    case SkippedLine::Reason::OutOfRange:
      return "percentual fora de " + std::to_string(kLowestRate) + " a " +
             std::to_string(kHighestRate) + ": " + skipped.detail;
    case SkippedLine::Reason::MixedDecimalMarks:
      return messages::Say(messages::Id::UpdateLineMixesDecimalMarks, {{"rates", skipped.detail}})
          .Worded(messages::Language::Portuguese);
    case SkippedLine::Reason::Refused:
      break;
  }
  return "recusada pela tabela NCM: " + skipped.detail;
}

std::string CodeOfDigits(tables::TTable& tbCadNCM, const std::string& ncm) {
  return CodeOfDigits(ncm, [&tbCadNCM](const std::string& digits) {
    try {
      tbCadNCM.SetIndexName(kPrimaryIndex);
      return tbCadNCM.FindKey(digits);
    } catch (const tables::ConversionError&) {
      return false;  // not a key this table could hold
    }
  });
}

std::string CodeOfDigits(const std::string& ncm,
                         const std::function<bool(const std::string&)>& holds) {
  std::string digits;
  bool separated = false;
  for (const char c : ncm) {
    if (c == '.' || c == ' ') {
      separated = true;
    } else {
      digits += c;
    }
  }
  if (!separated || digits.empty()) return {};
  for (const char c : digits) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return {};
  }
  return holds(digits) ? digits : std::string();
}

}  // namespace update
