#pragma once

#include <optional>
#include <string>
#include <string_view>

// Windows-1252, the text of the shop's tables, the log lines, the reports and the messages: one
// table of its characters, and the one pair that converts such text for the outside world
// (terminal, CSV files, the window, file names), which speaks UTF-8.
namespace text {

// Every byte has a character: the five bytes Windows-1252 leaves undefined (81 8D 8F 90 9D) map
// to the C1 controls of the same number, as Windows itself does.
char32_t Cp1252ToUnicode(unsigned char byte);

// The byte of a character, the C1 controls of the five undefined bytes included; none when
// Windows-1252 has no such character.
std::optional<unsigned char> UnicodeToCp1252(char32_t cp);

// One of the five bytes Windows-1252 leaves undefined.
bool Cp1252Undefined(unsigned char byte);

// Every byte has a form, the five undefined ones included.
std::string Cp1252ToUtf8(std::string_view text);

// Empty when the text is not valid UTF-8 or holds a character Windows-1252 cannot represent.
std::optional<std::string> Utf8ToCp1252(std::string_view text);

}  // namespace text
