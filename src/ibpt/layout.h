#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

// The IBPT tax-rate table's layout as IBPT publishes it (docs/ibpt-file.md beside the clone): a
// header line naming thirteen ";"-separated columns, then one line per code. Every other part of
// the program that reads or writes such a file names the columns and cuts the fields here.
namespace ibpt {

enum class Column : std::size_t {
  Code,
  Ex,
  Kind,
  Description,
  Federal,
  Imported,
  State,
  Municipal,
  ValidFrom,
  ValidUntil,
  Key,
  Version,
  Source,
};

inline constexpr std::size_t kColumns = 13;

// The header's names, in the published order.
inline constexpr std::array<std::string_view, kColumns> kColumnNames = {"codigo",
                                                                        "ex",
                                                                        "tipo",
                                                                        "descricao",
                                                                        "nacionalfederal",
                                                                        "importadosfederal",
                                                                        "estadual",
                                                                        "municipal",
                                                                        "vigenciainicio",
                                                                        "vigenciafim",
                                                                        "chave",
                                                                        "versao",
                                                                        "fonte"};

// The four percentages the NCM table takes, in the order of its fields.
inline constexpr std::array<Column, 4> kRateColumns = {Column::Federal, Column::Imported,
                                                       Column::State, Column::Municipal};

// The columns after the percentages, which say what the table is (its facts).
inline constexpr std::array<Column, 5> kFactColumns = {
    Column::ValidFrom, Column::ValidUntil, Column::Key, Column::Version, Column::Source};

constexpr std::string_view NameOf(Column column) {
  return kColumnNames[static_cast<std::size_t>(column)];
}

// The header line, without its line break.
std::string HeaderLine();

// The field of `column` counted from the line's start, untrimmed. No quoting: every ";" separates,
// and a field is the text before its ";", so that the text after the last ";" is never a field (a
// line without the ";" after a column has that column empty). A ";" inside a description shifts
// every later column, as it did for the program this one replaces.
std::string_view FieldAt(std::string_view line, Column column);

// The number of ";"-separated pieces of a line (one more than its ";"), counted in place: a line of
// millions of empty fields is never held as a list of them.
std::size_t FieldCount(std::string_view line);

// Calls `visit` with each ";"-separated piece of `line` (FieldCount of them), in order.
template <typename Visit>
void ForEachPiece(std::string_view line, Visit visit) {
  for (std::size_t start = 0;;) {
    const std::size_t semicolon = line.find(';', start);
    visit(line.substr(
        start, semicolon == std::string_view::npos ? line.size() - start : semicolon - start));
    if (semicolon == std::string_view::npos) return;
    start = semicolon + 1;
  }
}

// The piece `fromEnd` places from the line's end (1 = the text after the last ";"); the line holds
// at least that many pieces (FieldCount). Columns after the description are found this way where a
// ";" inside the description shifted them.
std::string_view FieldFromEnd(std::string_view line, std::size_t fromEnd);

}  // namespace ibpt
