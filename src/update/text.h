#pragma once

#include <string>
#include <string_view>

#include "text/path_text.h"

// Text rules of the update. Every text is Windows-1252 bytes.
namespace update {

// Removes every character of code 32 or less (blanks and all control characters) from both
// ends; bytes from 128 up are letters in Windows-1252 and are never removed.
std::string Trim(std::string_view text);
// The same, as a view into `text`.
std::string_view TrimmedView(std::string_view text);

// The file field's text with every double quote removed, wherever it stands; not trimmed.
std::string RemoveDoubleQuotes(std::string_view text);

// True when the text holds nothing but characters of code 32 or less: a file field left so
// starts no update (double quotes are not blanks: "" names a file, which then cannot be opened).
bool IsBlank(std::string_view text);

// A local time as the records write it, "YYYY-MM-DD HH:MM:SS", as the operator reads it,
// "DD/MM/YYYY HH:MM:SS"; any other text as it is.
std::string DayFirstTime(std::string_view time);

using text::PathText;
using text::Utf8Path;

}  // namespace update
