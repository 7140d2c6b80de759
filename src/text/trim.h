#pragma once

#include <string_view>

namespace text {

// `text` without the characters of code 32 or less (blanks and every control character) at either
// end; bytes from 128 up are letters in Windows-1252 and are never removed.
std::string_view TrimmedView(std::string_view text);

// Whether `c` is such a character.
constexpr bool IsBlankOrControl(char c) { return static_cast<unsigned char>(c) <= 32; }

}  // namespace text
