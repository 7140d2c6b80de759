/*
 * Narrows a view from both ends without copying, so the result is valid only while the caller's
 * text is.
 */
#include "text/trim.h"

namespace text {

std::string_view TrimmedView(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && IsBlankOrControl(text[begin])) ++begin;
  while (end > begin && IsBlankOrControl(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

}  // namespace text
