#pragma once

#include <array>
#include <string>
#include <string_view>

// Writing an IBPT table in the published layout (ibpt/layout.h), as IBPT writes it: Windows-1252,
// CR LF after every line, the header first.
namespace ibpt {

// One line's columns, as text apart from the percentages.
struct Row {
  std::string_view code;
  std::string_view ex;
  std::string_view kind;  // tipo: 0 goods (NCM), 1 services (NBS), 2 LC 116 items
  std::string_view description;
  std::array<double, 4> rates{};            // kRateColumns
  std::array<std::string_view, 5> facts{};  // kFactColumns, dates as dd/mm/yyyy
};

// Appends the header line and its break.
void AppendHeader(std::string& out);

// Appends one line and its break: the description in double quotes (a quote inside doubled, as
// Description reads it back), each percentage with two decimals after a ".". Nothing is quoted
// but the description: a ";" in any text is a separator to every reader of the layout.
void AppendLine(std::string& out, const Row& row);

}  // namespace ibpt
