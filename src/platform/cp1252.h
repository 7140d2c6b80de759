#pragma once

#include <optional>
#include <string>
#include <string_view>

// The program's text is Windows-1252. These convert it for the outside world (terminal, CSV
// files, the window), which speaks UTF-8.
namespace platform {

// Every byte has a form; the five bytes Windows-1252 leaves undefined (81 8D 8F 90 9D) map to
// the C1 controls of the same number, as Windows itself does.
std::string Cp1252ToUtf8(std::string_view text);

// Empty when the text is not valid UTF-8 or holds a character Windows-1252 cannot represent.
std::optional<std::string> Utf8ToCp1252(std::string_view text);

}  // namespace platform
