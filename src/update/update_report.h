#pragma once

#include <array>
#include <functional>
#include <string>

#include "update/tax_update.h"

namespace tables {
class TTable;
}

// What the problem report says about a line or a product, beyond the log's own words.
namespace update {

// The reasons a product keeps its rates, as the log and the report word them (Windows-1252).
inline constexpr const char* kNoNcmText = "NCM N\xC3O PREENCHIDO";
inline constexpr const char* kNotInFileText = "NCM n\xE3o localizado no arquivo IBPT";

// The first of the four percentages (as the line gave them) that is not a number: its column's
// header name and its text, as `estadual "4,1x"`; empty when each is blank or a number.
std::string NotANumberText(const std::array<std::string, 4>& rates);

// The percentages a line of the IBPT table may hold, both ends included: a share of a price, which
// the published tables keep under 61 (decisions.md). Far above every published value, so that a
// new high rate is stored, and far below what only a broken file holds (1e20, a negative share).
inline constexpr int kLowestRate = 0;
inline constexpr int kHighestRate = 1000;

// The first of the four percentages (as the line gave them) that is a number outside
// [kLowestRate, kHighestRate]: its column's header name and its text, as `estadual "-5"`; empty
// when each is blank, no number or inside.
std::string OutOfRangeText(const std::array<std::string, 4>& rates);

// Each of the four percentages (as the line gave them) that holds a "." or a ",": its column's
// header name and its text, as `nacionalfederal "1.5", estadual "4,1"`.
std::string MarkedRatesText(const std::array<std::string, 4>& rates);

// The reason a line stored nothing, as the report words it (Windows-1252).
std::string SkippedReasonText(const SkippedLine& skipped);

// For a ClassFiscalExtenso the NCM table lacks: the code its digits alone make ("0713.33.19" ->
// "07133319") when it holds dots or blanks and the table holds that code; empty otherwise. Moves
// the table's cursor.
std::string CodeOfDigits(tables::TTable& tbCadNCM, const std::string& ncm);
// The same, with `holds` telling whether the table holds a code (false for a text that is no
// key of the table).
std::string CodeOfDigits(const std::string& ncm,
                         const std::function<bool(const std::string&)>& holds);

}  // namespace update
