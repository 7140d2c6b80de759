/*
 * Reads the state from an IBPT table's file name and the validity dates, key, version and source
 * from its lines, then judges a given day against those dates. Columns are found by name in the
 * header and read from each line's end. The first value of each is kept as text, and a column
 * whose later lines disagree is listed as differing. Text that does not parse as a date sets no
 * limit and raises no error.
 */
#include "update/table_facts.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "ibpt/layout.h"
#include "update/text.h"

namespace update {
namespace {

constexpr std::array<std::string_view, 27> kStates = {
    "AC", "AL", "AM", "AP", "BA", "CE", "DF", "ES", "GO", "MA", "MG", "MS", "MT", "PA",
    "PB", "PE", "PI", "PR", "RJ", "RN", "RO", "RR", "RS", "SC", "SE", "SP", "TO"};

// Changes ASCII letters only, whatever the locale, and keeps the length, so an offset in the
// result fits the original text too.
std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

std::optional<std::chrono::year_month_day> ParseIbptDate(std::string_view text) {
  unsigned parts[3] = {0, 0, 0};
  int digits[3] = {0, 0, 0};
  int part = 0;
  for (char c : text) {
    if (c == '/') {
      // A third slash is refused before `part` could index past the arrays.
      if (++part > 2) return std::nullopt;
    } else if (c >= '0' && c <= '9') {
      // The cap of four digits also keeps the sum far from overflowing.
      if (++digits[part] > 4) return std::nullopt;
      parts[part] = parts[part] * 10 + static_cast<unsigned>(c - '0');
    } else {
      return std::nullopt;
    }
  }
  // Day and month may have one digit, the year needs four: "1/2/2024" passes, "01/02/24" and
  // "02/2024" do not.
  if (part != 2 || digits[0] < 1 || digits[0] > 2 || digits[1] < 1 || digits[1] > 2 ||
      digits[2] != 4) {
    return std::nullopt;
  }
  const std::chrono::year_month_day date{std::chrono::year{static_cast<int>(parts[2])},
                                         std::chrono::month{parts[1]}, std::chrono::day{parts[0]}};
  // Refuses days the calendar lacks, such as 31/02/2024, which pass the digit counts.
  if (!date.ok()) return std::nullopt;
  return date;
}

std::string DateText(std::chrono::year_month_day date) {
  char text[40];
  std::snprintf(text, sizeof text, "%02u/%02u/%04d", static_cast<unsigned>(date.day()),
                static_cast<unsigned>(date.month()), static_cast<int>(date.year()));
  return text;
}

std::string StateFromFileName(std::string_view fileName) {
  // Only the name itself, whichever separator the path uses.
  const std::size_t slash = fileName.find_last_of("/\\:");
  if (slash != std::string_view::npos) fileName.remove_prefix(slash + 1);
  constexpr std::string_view kPrefix = "tabelaibptax";
  const std::string lower = Lower(fileName);
  // The name must start with the prefix and have two more characters, which makes the two reads
  // below stay in range. "TabelaIBPTaxSP24.csv" gives "SP"; "TabelaIBPTaxSPX.csv" gives nothing.
  if (lower.rfind(kPrefix, 0) != 0 || lower.size() < kPrefix.size() + 2) return {};
  const std::string state{Upper(fileName[kPrefix.size()]), Upper(fileName[kPrefix.size() + 1])};
  // What follows the two letters is the version or the extension, never another letter.
  if (lower.size() > kPrefix.size() + 2) {
    const char next = lower[kPrefix.size() + 2];
    if (next >= 'a' && next <= 'z') return {};
  }
  return std::find(kStates.begin(), kStates.end(), state) != kStates.end() ? state : std::string();
}

TableFacts ReadTableFacts(const ibpt::Lines& lines, std::string_view fileName) {
  TableFacts facts;
  facts.state = StateFromFileName(fileName);
  if (lines.empty()) return facts;

  using ibpt::kFactColumns;
  const std::string_view header = lines[0];
  const std::size_t headerFields = ibpt::FieldCount(header);
  // Column of each fact counted from the header's end, so that it can be found from a line's end.
  std::array<std::optional<std::size_t>, kFactColumns.size()> fromEnd;
  std::size_t i = 0;
  ibpt::ForEachPiece(header, [&](std::string_view field) {
    const std::string name = Lower(Trim(field));
    for (std::size_t f = 0; f < kFactColumns.size(); ++f) {
      // With 13 header fields, a column at index 8 is stored as 5, and the last one as 1. When a
      // name appears twice, the first column wins.
      if (name == ibpt::NameOf(kFactColumns[f]) && !fromEnd[f]) fromEnd[f] = headerFields - i;
    }
    ++i;
  });
  // Matched to kFactColumns by position, as are the tests for 0 and 1 below that pick out the two
  // dates; a change of order there must be made here too.
  std::string* const values[] = {&facts.validFromText, &facts.validUntilText, &facts.key,
                                 &facts.version, &facts.source};
  std::array<bool, kFactColumns.size()> seen{};
  std::array<bool, kFactColumns.size()> differs{};

  for (std::size_t l = 1; l < lines.size(); ++l) {
    // Lines that do not reach the columns (a blank last line, an older layout) say nothing.
    if (ibpt::FieldCount(lines[l]) < headerFields) continue;
    for (std::size_t f = 0; f < kFactColumns.size(); ++f) {
      if (!fromEnd[f]) continue;
      const std::string value = Trim(ibpt::FieldFromEnd(lines[l], *fromEnd[f]));
      // A flag rather than a test for empty text: an empty first value counts as the value, and a
      // filled one after it as a difference.
      if (!seen[f]) {
        *values[f] = value;
        seen[f] = true;
      } else if (value != *values[f]) {
        differs[f] = true;
      }
      if (f == 0) {
        // Every line's date is weighed, not just the first: starts of 01/01/2024 and 20/01/2024
        // give 20/01/2024. With the earliest end taken below, the period is the one all dated
        // lines share.
        if (auto date = ParseIbptDate(value);
            date && (!facts.validFrom || *date > *facts.validFrom)) {
          facts.validFrom = date;
        }
      } else if (f == 1) {
        if (auto date = ParseIbptDate(value);
            date && (!facts.validUntil || *date < *facts.validUntil)) {
          facts.validUntil = date;
        }
      }
    }
  }
  for (std::size_t f = 0; f < kFactColumns.size(); ++f) {
    if (differs[f]) facts.differing.emplace_back(ibpt::NameOf(kFactColumns[f]));
  }
  return facts;
}

// Both limits are inclusive, so a table valid until 31/01/2024 is still Valid that day. A missing
// limit leaves its side open, and Unknown is returned only when both are missing.
Validity ValidityOn(const TableFacts& facts, std::chrono::year_month_day today) {
  if (!facts.validFrom && !facts.validUntil) return Validity::Unknown;
  if (facts.validFrom && today < *facts.validFrom) return Validity::NotYet;
  if (facts.validUntil && today > *facts.validUntil) return Validity::Expired;
  return Validity::Valid;
}

}  // namespace update
