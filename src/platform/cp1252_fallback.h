#pragma once

#include "platform/cp1252.h"

namespace platform {

// What an 8-bit Windows call hands back for a character: its Windows-1252 byte, or "?" when the
// code page has none.
inline unsigned char UnicodeToCp1252OrQuestionMark(char32_t cp) {
  if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<unsigned char>(cp);
  for (unsigned byte = 0x80; byte < 0xA0; ++byte) {
    if (Cp1252ToUnicode(static_cast<unsigned char>(byte)) == cp)
      return static_cast<unsigned char>(byte);
  }
  return '?';
}

}  // namespace platform
