/*
 * Converts table text between a table's own code page, Unicode and Windows-1252. Reading for
 * display goes through Decode, which chooses between the built-in HP Roman-8 map, the operating
 * system's converter and, failing that, the small tables here. Conversion to and from Windows-1252
 * uses the 437 and 850 tables directly, byte for byte, and falls back on Decode only when reading
 * a code page that has no table. Outside Windows the opened iconv converters are shared by all
 * calls and guarded by one mutex.
 */
#include "paradox/codepage.h"

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "text/cp1252.h"
#include "text/utf8.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <iconv.h>
#include <cerrno>
#endif

namespace paradox {
namespace {

// Upper halves of 437 and 850 as Windows-1252 bytes; 0 where Windows-1252 has no such character.
constexpr std::array<std::uint8_t, 128> kCp437To1252 = {
    0xC7, 0xFC, 0xE9, 0xE2, 0xE4, 0xE0, 0xE5, 0xE7, 0xEA, 0xEB, 0xE8, 0xEF, 0xEE, 0xEC, 0xC4, 0xC5,
    0xC9, 0xE6, 0xC6, 0xF4, 0xF6, 0xF2, 0xFB, 0xF9, 0xFF, 0xD6, 0xDC, 0xA2, 0xA3, 0xA5, 0x00, 0x83,
    0xE1, 0xED, 0xF3, 0xFA, 0xF1, 0xD1, 0xAA, 0xBA, 0xBF, 0x00, 0xAC, 0xBD, 0xBC, 0xA1, 0xAB, 0xBB,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0xDF, 0x00, 0x00, 0x00, 0x00, 0xB5, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0xB1, 0x00, 0x00, 0x00, 0x00, 0xF7, 0x00, 0xB0, 0x00, 0xB7, 0x00, 0x00, 0xB2, 0x00, 0xA0,
};
// Indexed like the table above by the byte minus 0x80, so byte 0x9B reads entry 27.
constexpr std::array<std::uint8_t, 128> kCp850To1252 = {
    0xC7, 0xFC, 0xE9, 0xE2, 0xE4, 0xE0, 0xE5, 0xE7, 0xEA, 0xEB, 0xE8, 0xEF, 0xEE, 0xEC, 0xC4, 0xC5,
    0xC9, 0xE6, 0xC6, 0xF4, 0xF6, 0xF2, 0xFB, 0xF9, 0xFF, 0xD6, 0xDC, 0xF8, 0xA3, 0xD8, 0xD7, 0x83,
    0xE1, 0xED, 0xF3, 0xFA, 0xF1, 0xD1, 0xAA, 0xBA, 0xBF, 0xAE, 0xAC, 0xBD, 0xBC, 0xA1, 0xAB, 0xBB,
    0x00, 0x00, 0x00, 0x00, 0x00, 0xC1, 0xC2, 0xC0, 0xA9, 0x00, 0x00, 0x00, 0x00, 0xA2, 0xA5, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xE3, 0xC3, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xA4,
    0xF0, 0xD0, 0xCA, 0xCB, 0xC8, 0x00, 0xCD, 0xCE, 0xCF, 0x00, 0x00, 0x00, 0x00, 0xA6, 0xCC, 0x00,
    0xD3, 0xDF, 0xD4, 0xD2, 0xF5, 0xD5, 0xB5, 0xFE, 0xDE, 0xDA, 0xDB, 0xD9, 0xFD, 0xDD, 0xAF, 0xB4,
    0xAD, 0xB1, 0x00, 0xBE, 0xB6, 0xA7, 0xF7, 0xB8, 0xB0, 0xA8, 0xB7, 0xB9, 0xB3, 0xB2, 0x00, 0xA0,
};

// Null means no table, which is also the answer for 1252: callers must deal with 1252 themselves
// before taking null as "unknown code page".
const std::array<std::uint8_t, 128>* UpperHalf(int codePage) {
  if (codePage == 437) return &kCp437To1252;
  if (codePage == 850) return &kCp850To1252;
  return nullptr;
}

// HP Roman-8's characters for bytes 0xA0-0xFF (0x80-0x9F are the C1 controls, as in ISO 8859-1).
// Carried here because Windows has no code page for it; iconv's HP-ROMAN8 gives the same map.
constexpr std::array<char16_t, 96> kHpRoman8Upper = {
    0x00A0, 0x00C0, 0x00C2, 0x00C8, 0x00CA, 0x00CB, 0x00CE, 0x00CF, 0x00B4, 0x02CB, 0x02C6, 0x00A8,
    0x02DC, 0x00D9, 0x00DB, 0x20A4, 0x00AF, 0x00DD, 0x00FD, 0x00B0, 0x00C7, 0x00E7, 0x00D1, 0x00F1,
    0x00A1, 0x00BF, 0x00A4, 0x00A3, 0x00A5, 0x00A7, 0x0192, 0x00A2, 0x00E2, 0x00EA, 0x00F4, 0x00FB,
    0x00E1, 0x00E9, 0x00F3, 0x00FA, 0x00E0, 0x00E8, 0x00F2, 0x00F9, 0x00E4, 0x00EB, 0x00F6, 0x00FC,
    0x00C5, 0x00EE, 0x00D8, 0x00C6, 0x00E5, 0x00ED, 0x00F8, 0x00E6, 0x00C4, 0x00EC, 0x00D6, 0x00DC,
    0x00C9, 0x00EF, 0x00DF, 0x00D4, 0x00C1, 0x00C3, 0x00E3, 0x00D0, 0x00F0, 0x00CD, 0x00CC, 0x00D3,
    0x00D2, 0x00D5, 0x00F5, 0x0160, 0x0161, 0x00DA, 0x0178, 0x00FF, 0x00DE, 0x00FE, 0x00B7, 0x00B5,
    0x00B6, 0x00BE, 0x2014, 0x00BC, 0x00BD, 0x00AA, 0x00BA, 0x00AB, 0x25A0, 0x00BB, 0x00B1, 0xFFFD,
};

std::u32string DecodeHpRoman8(std::string_view bytes) {
  std::u32string out;
  out.reserve(bytes.size());
  for (const char c : bytes) {
    // Where char is signed, a byte above 0x7F would be negative, pass the test below and become a
    // wrong character; the cast keeps it in 0-255.
    const auto b = static_cast<std::uint8_t>(c);
    // Bytes below 0xA0 keep their number as their code point; 0xA0 reads entry 0 and 0xFF entry
    // 95, the last.
    out.push_back(b < 0xA0 ? char32_t{b} : char32_t{kHpRoman8Upper[b - 0xA0]});
  }
  return out;
}

// The Windows-1252 byte of a decoded character, '?' where Windows-1252 has none: the five bytes it
// leaves undefined, and NUL, are no character a table's text may hand on.
char Cp1252OrQuestionMark(char32_t u) {
  const std::optional<unsigned char> b = text::UnicodeToCp1252(u);
  return static_cast<char>(!b || *b == 0 || text::Cp1252Undefined(*b) ? '?' : *b);
}

constexpr char32_t kReplacement = 0xFFFD;

#ifdef _WIN32

// Empty when the system does not have the code page or the conversion fails; Decode then uses its
// own tables.
std::optional<std::u32string> SystemDecode(int codePage, std::string_view bytes) {
  if (!IsValidCodePage(static_cast<UINT>(codePage))) return std::nullopt;
  // MultiByteToWideChar reports a zero length as failure, so without this line empty text would
  // look like a missing converter.
  if (bytes.empty()) return std::u32string();
  // The first call only measures, in UTF-16 units; the second fills a buffer of exactly that size.
  const int length = MultiByteToWideChar(static_cast<UINT>(codePage), 0, bytes.data(),
                                         static_cast<int>(bytes.size()), nullptr, 0);
  if (length <= 0) return std::nullopt;
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(static_cast<UINT>(codePage), 0, bytes.data(), static_cast<int>(bytes.size()),
                      wide.data(), length);
  std::u32string out;
  for (std::size_t i = 0; i < wide.size(); ++i) {
    const char32_t w = static_cast<char16_t>(wide[i]);
    // Characters above U+FFFF arrive as two UTF-16 units and are joined here: 0xD83D, 0xDE00 gives
    // 0x10000 + 0xF400 + 0x200 = 0x1F600. A high unit with nothing after it is kept as it stands.
    if (w >= 0xD800 && w < 0xDC00 && i + 1 < wide.size()) {
      const char32_t low = static_cast<char16_t>(wide[i + 1]);
      out.push_back(0x10000 + ((w - 0xD800) << 10) + (low - 0xDC00));
      ++i;
    } else {
      out.push_back(w);
    }
  }
  return out;
}

#else

std::string IconvName(int codePage) { return "CP" + std::to_string(codePage); }

const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

// One converter per code page for the life of the process (opening one reads tables from disk),
// closed when the process ends.
struct Converters {
  std::mutex mutex;
  std::map<int, iconv_t> byCodePage;
  ~Converters() {
    for (const auto& [codePage, cd] : byCodePage) {
      // A failed opening is kept in the map too, and is no converter that could be closed.
      if (cd != kNoConverter) iconv_close(cd);
    }
  }
};

// UTF-32 little-endian; a byte sequence the code page does not define becomes U+FFFD and the
// conversion goes on after it.
std::optional<std::u32string> SystemDecode(int codePage, std::string_view bytes) {
  static Converters converters;
  // Held for the whole conversion, not just the lookup: a converter carries state between calls,
  // so two threads must not use one at the same time.
  const std::lock_guard<std::mutex> lock(converters.mutex);
  auto found = converters.byCodePage.find(codePage);
  if (found == converters.byCodePage.end()) {
    const iconv_t opened = iconv_open("UTF-32LE", IconvName(codePage).c_str());
    // A failure is stored like a success, so an unsupported code page is tried once and not again
    // for every text.
    found = converters.byCodePage.emplace(codePage, opened).first;
  }
  const iconv_t cd = found->second;
  if (cd == kNoConverter) return std::nullopt;
  // Returns the converter to its initial state, as the previous text may have left it in another.
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  std::u32string out;
  // iconv takes a pointer to non-const input, hence the copy.
  std::vector<char> in(bytes.begin(), bytes.end());
  char* inPtr = in.data();
  std::size_t inLeft = in.size();
  std::array<char, 256> buffer;
  while (inLeft > 0) {
    char* outPtr = buffer.data();
    std::size_t outLeft = buffer.size();
    const std::size_t result = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    // Saved at once, because the push_back below may allocate and change errno.
    const int error = errno;
    // Runs before the result is looked at: what was converted ahead of an error is valid and must
    // be kept. Each round yields at most 64 characters of four bytes.
    for (const char* p = buffer.data(); p + 4 <= outPtr; p += 4) {
      const auto* u = reinterpret_cast<const unsigned char*>(p);
      out.push_back(static_cast<char32_t>(u[0]) | (static_cast<char32_t>(u[1]) << 8) |
                    (static_cast<char32_t>(u[2]) << 16) | (static_cast<char32_t>(u[3]) << 24));
    }
    if (result != static_cast<std::size_t>(-1)) break;
    // Only the output buffer is full; inPtr already stands at the first unconverted byte, so the
    // next round continues there.
    if (error == E2BIG) continue;
    // An undefined byte (EILSEQ) or a sequence cut off at the end (EINVAL): one byte is lost.
    out.push_back(kReplacement);
    // Stepping over the byte also guarantees that the loop ends. An undefined byte between A and B
    // gives A, U+FFFD, B.
    ++inPtr;
    --inLeft;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  return out;
}

#endif

std::u32string Decode(int codePage, std::string_view bytes) {
  if (codePage == kHpRoman8CodePage) return DecodeHpRoman8(bytes);
  if (codePage != 1252) {
    // An empty result is not an error here: the loop below then decodes what it can.
    if (auto decoded = SystemDecode(codePage, bytes)) return *decoded;
  }
  // Without the system's converter: 1252 is known here, 437 and 850 as far as Windows-1252 holds
  // their characters, and ASCII is ASCII in every code page; the rest is unknown.
  const auto* table = UpperHalf(codePage);
  std::u32string out;
  out.reserve(bytes.size());
  for (const char c : bytes) {
    const auto b = static_cast<std::uint8_t>(c);
    if (b < 0x80 || codePage == 1252) {
      out.push_back(text::Cp1252ToUnicode(b));
    } else if (table != nullptr && (*table)[b - 0x80] != 0) {
      // Two steps: the table gives the Windows-1252 byte, and that byte gives the code point.
      out.push_back(text::Cp1252ToUnicode((*table)[b - 0x80]));
    } else {
      out.push_back(kReplacement);
    }
  }
  return out;
}

}  // namespace

int TextCodePage(int headerCodePage, std::string_view sortOrderName) {
  // A code page in the header wins, whatever the driver's name. With 0, "BLROM800" gives 1051 and
  // other names 437.
  if (headerCodePage != 0) return headerCodePage;
  // Borland's HP Roman-8 driver (BLROM800).
  if (sortOrderName.size() >= 5 && sortOrderName.substr(0, 5) == "BLROM") return kHpRoman8CodePage;
  return kDefaultDosCodePage;
}

std::string TableTextToUtf8(int codePage, std::string_view bytes) {
  std::string out;
  for (const char32_t u : Decode(codePage, bytes)) text::AppendUtf8(out, u);
  return out;
}

bool CodePageConvertsExactly(int codePage) {
  // False for HP Roman-8 although its map is built in, since its text reaches Windows-1252 through
  // Unicode and may become '?'.
  return codePage == 1252 || UpperHalf(codePage) != nullptr;
}

std::string TableTextToCp1252(int codePage, std::string_view bytes) {
  if (codePage == 1252) return std::string(bytes);
  const auto* table = UpperHalf(codePage);
  // One output byte per character, not per input byte, so text with multi-byte characters gets
  // shorter here; the table path below keeps the length.
  if (table == nullptr) {
    std::string out;
    for (const char32_t u : Decode(codePage, bytes)) out.push_back(Cp1252OrQuestionMark(u));
    return out;
  }
  std::string out(bytes);
  for (char& c : out) {
    const auto b = static_cast<std::uint8_t>(c);
    if (b < 0x80) continue;
    const std::uint8_t mapped = (*table)[b - 0x80];
    c = static_cast<char>(mapped == 0 ? '?' : mapped);
  }
  return out;
}

std::optional<std::string> Cp1252ToTableText(int codePage, std::string_view text) {
  if (codePage == 1252) return std::string(text);
  const auto* table = UpperHalf(codePage);
  std::string out(text);
  for (char& c : out) {
    const auto b = static_cast<std::uint8_t>(c);
    if (b < 0x80) continue;
    // Reached only at the first byte above 0x7F, so pure ASCII is accepted for every code page.
    if (table == nullptr) return std::nullopt;
    bool found = false;
    for (std::size_t i = 0; i < table->size(); ++i) {
      // The table searched backwards: a match at entry 1 is written as byte 0x81. The 0 entries
      // cannot match, as b is at least 0x80 here.
      if ((*table)[i] == b) {
        c = static_cast<char>(0x80 + i);
        found = true;
        break;
      }
    }
    // One character without a form refuses the whole text; nothing partly converted is returned.
    if (!found) return std::nullopt;
  }
  return out;
}

}  // namespace paradox
