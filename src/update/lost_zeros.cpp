/*
 * Walks a table's lines after the header, counting all-digit codes of 7 digits and watching for an
 * 8-digit code that kept its leading zero; the count is returned only when no such code turned up.
 */
#include "update/lost_zeros.h"

#include <string_view>

#include "ibpt/layout.h"
#include "update/text.h"

namespace update {
namespace {

bool AllDigits(std::string_view text) {
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return !text.empty();
}

}  // namespace

std::optional<LostLeadingZeros> FindLostLeadingZeros(const ibpt::Lines& lines) {
  LostLeadingZeros found;
  bool earlyChapters = false;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string_view code = TrimmedView(ibpt::FieldAt(lines[i], ibpt::Column::Code));
    if (!AllDigits(code)) continue;
    if (code.size() == 7) {
      // "01012100" sets the flag, "00000000" does not.
      if (found.codes++ == 0) found.example = std::string(code);
    } else if (code.size() == 8 && code[0] == '0' && code[1] != '0') {
      earlyChapters = true;
    }
  }
  if (found.codes == 0 || earlyChapters) return std::nullopt;
  return found;
}

}  // namespace update
