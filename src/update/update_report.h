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
