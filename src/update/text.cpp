#include "update/text.h"

namespace update {
namespace {
bool IsBlankOrControl(char c) { return static_cast<unsigned char>(c) <= 32; }
}  // namespace

std::string_view TrimmedView(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && IsBlankOrControl(text[begin])) ++begin;
  while (end > begin && IsBlankOrControl(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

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
    if (!IsBlankOrControl(c)) return false;
  }
  return true;
}

std::string DayFirstTime(std::string_view time) {
  if (time.size() < 10 || time[4] != '-' || time[7] != '-') return std::string(time);
  return std::string(time.substr(8, 2)) + "/" + std::string(time.substr(5, 2)) + "/" +
         std::string(time.substr(0, 4)) + std::string(time.substr(10));
}

}  // namespace update
