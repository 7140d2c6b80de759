/*
 * Converts text between Windows-1252 and UTF-8, and single code points to Windows-1252 bytes. The
 * byte-to-character mapping comes from the text helpers; the loops here do the UTF-8 decoding and
 * the copying.
 */
#include "platform/cp1252.h"

#include "platform/cp1252_fallback.h"
#include "text/cp1252.h"
#include "text/utf8.h"

namespace platform {

// Outside 0x80 to 0x9F a Windows-1252 byte equals its code point, so only those 32 bytes are
// searched for the inverse. U+20AC, the euro sign, is found at byte 0x80.
unsigned char UnicodeToCp1252OrQuestionMark(char32_t cp) {
  if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<unsigned char>(cp);
  for (unsigned byte = 0x80; byte < 0xA0; ++byte) {
    if (text::Cp1252ToUnicode(static_cast<unsigned char>(byte)) == cp)
      return static_cast<unsigned char>(byte);
  }
  return '?';
}

std::string Cp1252ToUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  // Nearly every byte of a shop's texts is ASCII, which is the same in both: such runs are copied
  // whole (every log line and every backup row passes through here).
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t ascii = i;
    while (ascii < text.size() && static_cast<unsigned char>(text[ascii]) < 0x80) ++ascii;
    out.append(text.data() + i, ascii - i);
    if (ascii == text.size()) break;
    text::AppendUtf8(out, text::Cp1252ToUnicode(static_cast<unsigned char>(text[ascii])));
    i = ascii + 1;
  }
  return out;
}

std::optional<std::string> Utf8ToCp1252(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    char32_t cp = 0;
    std::size_t length = 0;
    if (lead < 0x80) {
      cp = lead;
      length = 1;
    } else if ((lead & 0xE0) == 0xC0) {
      cp = lead & 0x1Fu;
      length = 2;
    } else if ((lead & 0xF0) == 0xE0) {
      cp = lead & 0x0Fu;
      length = 3;
    } else if ((lead & 0xF8) == 0xF0) {
      cp = lead & 0x07u;
      length = 4;
    } else {
      return std::nullopt;
    }
    // A sequence cut off by the end of the text is refused before the loop below reads its missing
    // bytes.
    if (i + length > text.size()) return std::nullopt;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return std::nullopt;
      // Each continuation byte adds six bits: E2 82 AC starts at 2, becomes 0x82, then 0x20AC.
      cp = (cp << 6) | (next & 0x3Fu);
    }
    auto byte = text::UnicodeToCp1252(cp);
    if (!byte) return std::nullopt;
    out.push_back(static_cast<char>(*byte));
    i += length;
  }
  return out;
}

}  // namespace platform
