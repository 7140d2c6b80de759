#pragma once

#include <optional>
#include <string>
#include <string_view>

// Text inside a table (Alpha fields, memo text, field and index names) is in the table's own code
// page, header 0x6A. The program's text is Windows-1252.
//
// 437, 850 and 1252 convert exactly, character by character, both ways. Every other code page is
// decoded exactly into Unicode (TableTextToUtf8: the operating system's converters, iconv or
// MultiByteToWideChar) and from there to Windows-1252, where a character Windows-1252 lacks reads
// as '?', so it is never silently turned into a different letter. On writing, only ASCII is
// accepted in those code pages, as only ASCII is certain to mean the same in both.
namespace paradox {

// Level 3 tables carry no code page; they were written by DOS Paradox under code page 437.
inline constexpr int kDefaultDosCodePage = 437;
// HP Roman-8 has no Windows code page; IBM numbers it 1051.
inline constexpr int kHpRoman8CodePage = 1051;

// The code page of a table's text: the header's (0x6A), or when it holds none (level 3, and some
// level 4 tables) the one its language driver implies, 437 unless the driver says otherwise.
int TextCodePage(int headerCodePage, std::string_view sortOrderName);

bool CodePageConvertsExactly(int codePage);

std::string TableTextToCp1252(int codePage, std::string_view bytes);

// Every character as the code page defines it, in UTF-8, for showing a table as it is (a Cyrillic
// or Chinese table holds text Windows-1252 cannot). A byte the code page leaves undefined, or any
// byte above 0x7F of a code page this system cannot convert, becomes U+FFFD.
std::string TableTextToUtf8(int codePage, std::string_view bytes);

// Empty when a character of `text` has no form in the code page.
std::optional<std::string> Cp1252ToTableText(int codePage, std::string_view text);

}  // namespace paradox
