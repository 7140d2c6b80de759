/*
 * Converts text between Windows-1252 and UTF-8, going through one Unicode code point at a time.
 * One table of 32 entries serves both directions: indexed by byte on the way out, searched by
 * value on the way back. Every byte therefore survives a round trip, while UTF-8 input may hold
 * characters with no byte here, so that direction can fail.
 */
#include "text/cp1252.h"

#include <array>
#include <cstddef>

#include "text/utf8.h"

namespace text {
namespace {

// 0x80..0x9F; the rest of the code page equals Latin-1.
constexpr std::array<char32_t, 32> kHigh = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

}  // namespace

char32_t Cp1252ToUnicode(unsigned char byte) {
  if (byte >= 0x80 && byte < 0xA0) return kHigh[byte - 0x80u];
  return byte;
}

// 0x80..0x9F must go through the table: 0x20AC sits at index 0 and gives byte 0x80, while code
// point 0x80 itself is not in the table and has no byte.
std::optional<unsigned char> UnicodeToCp1252(char32_t cp) {
  if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<unsigned char>(cp);
  for (std::size_t i = 0; i < kHigh.size(); ++i) {
    if (kHigh[i] == cp) return static_cast<unsigned char>(0x80 + i);
  }
  return std::nullopt;
}

// The table maps an unassigned byte to itself, so 0x81 is undefined and 0x80 (0x20AC) is not.
bool Cp1252Undefined(unsigned char byte) {
  return byte >= 0x80 && byte < 0xA0 && kHigh[byte - 0x80u] == byte;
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
    // The text ended in an ASCII run; going on would read past its end.
    if (ascii == text.size()) break;
    AppendUtf8(out, Cp1252ToUnicode(static_cast<unsigned char>(text[ascii])));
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
    // A sequence cut off by the end of the text fails before its missing bytes are read.
    if (i + length > text.size()) return std::nullopt;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return std::nullopt;
      // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
      cp = (cp << 6) | (next & 0x3Fu);
    }
    auto byte = UnicodeToCp1252(cp);
    // One character without a byte fails the whole text; no partial result is returned.
    if (!byte) return std::nullopt;
    out.push_back(static_cast<char>(*byte));
    i += length;
  }
  return out;
}

}  // namespace text
