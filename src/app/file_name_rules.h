#pragma once

#include <string>
#include <string_view>

// How the file field turns its text into the name it hands to the browse dialog and back. Texts
// are UTF-8: the rules look at ASCII characters alone, which no byte of another character equals;
// a "blank" here is any character of code 32 or less.
namespace app {

// The first element of the text as on a command line: leading blanks skipped, the element ends at
// the first blank outside double quotes, the double quotes themselves dropped.
std::string FirstCommandLineElement(std::string_view text);

// Not empty and free of < > " [ ] |.
bool IsValidFileName(std::string_view name);

// The name up to and including its last folder separator: "\" or ":" (and, off Windows, "/"
// too, as the system's own separator); empty when it has none.
std::string FolderPart(std::string_view name);

// True when the name ends in a folder separator, so it names a folder and no file.
bool EndsWithSeparator(std::string_view name);

// The name as the field shows it after a file was chosen: in double quotes when it holds a space
// and does not already start with a double quote.
std::string QuotedWhenItHoldsABlank(std::string_view name);

}  // namespace app
