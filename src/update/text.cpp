/*
 * Byte-wise helpers for texts the update reads or shows: trimming is handed to the text library,
 * the rest are single passes over the bytes.
 */
#include "update/text.h"

#include "text/trim.h"

namespace update {

std::string_view TrimmedView(std::string_view text) { return text::TrimmedView(text); }

std::string Trim(std::string_view text) { return std::string(TrimmedView(text)); }

std::string RemoveDoubleQuotes(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  for (char c : text) {
    if (c != '"') result.push_back(c);
  }
  return result;
}

bool IsBlank(std::string_view text) {
  for (char c : text) {
    if (!text::IsBlankOrControl(c)) return false;
  }
  return true;
}

std::string DayFirstTime(std::string_view time) {
  // Only the length and the two dashes are checked, not the digits; whatever follows the tenth
  // byte is kept.
  if (time.size() < 10 || time[4] != '-' || time[7] != '-') return std::string(time);
  return std::string(time.substr(8, 2)) + "/" + std::string(time.substr(5, 2)) + "/" +
         std::string(time.substr(0, 4)) + std::string(time.substr(10));
}

}  // namespace update
