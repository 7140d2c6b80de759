#pragma once

#include <optional>

// Windows-1252, the program's own text and the code page of the shop's tables: one table of its
// characters for the engine and the platform.
namespace text {

// Every byte has a character: the five bytes Windows-1252 leaves undefined (81 8D 8F 90 9D) map
// to the C1 controls of the same number, as Windows itself does.
char32_t Cp1252ToUnicode(unsigned char byte);

// The byte of a character, the C1 controls of the five undefined bytes included; none when
// Windows-1252 has no such character.
std::optional<unsigned char> UnicodeToCp1252(char32_t cp);

// One of the five bytes Windows-1252 leaves undefined.
bool Cp1252Undefined(unsigned char byte);

}  // namespace text
