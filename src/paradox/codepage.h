#pragma once

#include <optional>
#include <string>
#include <string_view>

// Text inside a table (Alpha fields, memo text, field and index names) is in the table's own code
// page, header 0x6A. The program's text is Windows-1252.
//
// 437, 850 and 1252 convert exactly, character by character. A character of 437 or 850 that
// Windows-1252 lacks (box drawing, Greek letters) reads as '?', so it is never silently turned
// into a different letter. Any other code page (866, 936, ...) passes its bytes through unchanged
// on reading, because refusing would make such a table unreadable for inspection; on writing only
// ASCII is accepted there, as only ASCII is certain to mean the same in both.
namespace paradox {

// Level 3 tables carry no code page; they were written by DOS Paradox under code page 437.
inline constexpr int kDefaultDosCodePage = 437;

bool CodePageConvertsExactly(int codePage);

std::string TableTextToCp1252(int codePage, std::string_view bytes);

// Empty when a character of `text` has no form in the code page.
std::optional<std::string> Cp1252ToTableText(int codePage, std::string_view text);

}  // namespace paradox
