#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ibpt/lines.h"

// What an IBPT table says about itself: its validity, key, version and source (the columns after
// the four percentages of the published layout) and the state its file name carries. The update
// never depends on them to store rates; they tell the operator which table is about to be used.
namespace update {

struct TableFacts {
  // As the file writes them (Windows-1252, trimmed); empty when the file has no such column or
  // leaves it blank. When the data lines disagree, the first data line's value.
  std::string validFromText;   // vigenciainicio, dd/mm/yyyy
  std::string validUntilText;  // vigenciafim
  std::string key;             // chave
  std::string version;         // versao
  std::string source;          // fonte
  std::string state;           // UF from the file name (TabelaIBPTaxSP26.1.E.csv -> SP)
  // The validity every data line agrees to: the latest start and the earliest end among the
  // lines whose dates read; nullopt when no line gives one.
  std::optional<std::chrono::year_month_day> validFrom;
  std::optional<std::chrono::year_month_day> validUntil;
  // Header names of the columns whose value is not the same on every data line, in the published
  // order.
  std::vector<std::string> differing;

  bool operator==(const TableFacts&) const = default;
};

// The facts of a file's lines (the first is the header). The columns (ibpt::kFactColumns) are found
// by their header names (letter case and blanks ignored); a file whose header lacks them has no
// such facts, which is no error. A line with more fields than the header (a ";" inside a
// description) is read from its end, where these columns stand.
TableFacts ReadTableFacts(const ibpt::Lines& lines, std::string_view fileName);

// The state in the file name as IBPT names its files: "TabelaIBPTax" followed by two letters
// that are a Brazilian state's code. Empty when the name does not carry one.
std::string StateFromFileName(std::string_view fileName);

// dd/mm/yyyy (one or two digits for day and month) that is a real calendar date; nullopt otherwise.
std::optional<std::chrono::year_month_day> ParseIbptDate(std::string_view text);

// dd/mm/yyyy.
std::string DateText(std::chrono::year_month_day date);

enum class Validity {
  Unknown,  // the file gives no dates
  Valid,
  NotYet,   // today is before vigenciainicio
  Expired,  // today is after vigenciafim
};

Validity ValidityOn(const TableFacts& facts, std::chrono::year_month_day today);

}  // namespace update
