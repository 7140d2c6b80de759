#pragma once

namespace platform {

// What an 8-bit Windows call hands back for a character: its Windows-1252 byte, or "?" when the
// code page has none.
unsigned char UnicodeToCp1252OrQuestionMark(char32_t cp);

}  // namespace platform
