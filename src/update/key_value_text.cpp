/*
 * Writes a title and ordered pairs as CRLF text and reads them back in the same order. Nothing is
 * escaped, so a key must hold no "=" or line break, and a title or value no line break, to survive
 * the round trip.
 */
#include "update/key_value_text.h"

namespace update {

std::string KeyValueText(std::string_view title, const KeyValues& lines) {
  std::string out(title);
  out += "\r\n";
  for (const auto& [key, value] : lines) out += key + "=" + value + "\r\n";
  return out;
}

std::optional<KeyValues> ParseKeyValues(std::string_view text, std::string_view title) {
  KeyValues lines;
  bool first = true;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    start = end + 1;
    if (first) {
      if (line != title) return std::nullopt;
      first = false;
      continue;
    }
    // Only the first "=" separates: "a=b=c" gives the key "a" and the value "b=c".
    const std::size_t equals = line.find('=');
    if (equals != std::string_view::npos) {
      lines.emplace_back(std::string(line.substr(0, equals)), std::string(line.substr(equals + 1)));
    }
  }
  // Empty text never enters the loop and so has no title line, whatever `title` is.
  if (first) return std::nullopt;
  return lines;
}

}  // namespace update
