#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "ibpt/lines.h"

namespace update {

// A table whose codes a spreadsheet read as numbers: "01012100" became "1012100", so every code of
// chapters 01 to 09 lost its leading zero and would find no product.
struct LostLeadingZeros {
  std::size_t codes = 0;  // codes of 7 digits, where an NCM code has 8
  std::string example;    // the first of them, as the file writes it
};

// Looks at the code of every line after the header (its code as ibpt::FieldAt cuts it): found when
// some codes are 7 digits and not one 8-digit code of chapters 01 to 09 is left. A published table
// has no 7-digit code at all, and always a few hundred of those chapters; a shop's own file that
// holds a stray 7-digit code beside codes of those chapters is not taken for one.
std::optional<LostLeadingZeros> FindLostLeadingZeros(const ibpt::Lines& lines);

}  // namespace update
