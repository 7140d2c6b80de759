/*
 * Words a skipped line's reason in Portuguese and recovers a bare-digit code from an NCM text
 * written with dots or blanks. The table overload of CodeOfDigits only supplies the lookup; the
 * rules for the text sit in the callback overload, so both treat a text alike.
 */
#include "update/update_report.h"

#include <cctype>
#include <optional>

#include "ibpt/reader.h"
#include "tables/errors.h"
#include "tables/table.h"
#include "update/table_fields.h"
#include "update/text.h"

namespace update {

std::string SkippedReasonText(const SkippedLine& skipped) {
  switch (skipped.reason) {
    case SkippedLine::Reason::NoCode:
      // The literal is split after \xF3 because a hex escape takes in every hex digit that
      // follows, and the d of "digo" is one.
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
      return "percentual fora de " + std::to_string(ibpt::kLowestRate) + " a " +
             std::to_string(ibpt::kHighestRate) + ": " + skipped.detail;
    case SkippedLine::Reason::MixedDecimalMarks:
      return messages::Say(messages::Id::UpdateLineMixesDecimalMarks, {{"rates", skipped.detail}})
          .Worded(messages::Language::Portuguese);
    // Leaves the switch for the return below, which also covers a value outside the enumeration.
    case SkippedLine::Reason::Refused:
      break;
  }
  return "recusada pela tabela NCM: " + skipped.detail;
}

std::string CodeOfDigits(tables::TTable& tbCadNCM, const std::string& ncm) {
  return CodeOfDigits(ncm, [&tbCadNCM](const std::string& digits) {
    try {
      // The search is by primary key, so that index is selected first; it stays selected
      // afterwards.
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
  // Without a separator the digits are `ncm` itself, so there is no other code to try.
  if (!separated || digits.empty()) return {};
  for (const char c : digits) {
    // The cast matters for accented Windows-1252 letters: as a signed char they are negative,
    // which isdigit does not accept.
    if (!std::isdigit(static_cast<unsigned char>(c))) return {};
  }
  return holds(digits) ? digits : std::string();
}

}  // namespace update
