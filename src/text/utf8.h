#pragma once

#include <string>

namespace text {

// Appends the UTF-8 form of one code point (up to U+10FFFF, four bytes).
void AppendUtf8(std::string& out, char32_t cp);

}  // namespace text
