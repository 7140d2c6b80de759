/*
 * Keeps one process-wide decimal separator and refreshes it from the system's setting. A refresh
 * during a freeze is only noted, and the destructor that ends the last freeze carries it out. The
 * platform readers reduce the system's text to one Windows-1252 character, with "." as the
 * fallback.
 */
#include "platform/decimal_separator.h"

#include <atomic>
#include <string>

#include "text/cp1252.h"

namespace platform {
namespace {
std::atomic<char> gSeparator{'.'};
// Freezes and the refresh they hold back; the window's thread only.
int gFreezes = 0;
bool gRefreshWaiting = false;

// The setting arrives as UTF-8 (or ASCII); only its first character counts.
char FirstCharacterAsCp1252(const std::string& text) {
  if (text.empty()) return '.';
  const auto first = static_cast<unsigned char>(text[0]);
  if (first < 0x80) return text[0];
  // The lead byte tells the sequence's length: 0xD9 gives 2, so U+066B is cut out whole, then ends
  // as "." for want of a Windows-1252 form.
  std::size_t length = (first >= 0xF0) ? 4 : (first >= 0xE0) ? 3 : 2;
  if (length > text.size()) return '.';
  auto converted = text::Utf8ToCp1252(std::string_view(text).substr(0, length));
  if (!converted || converted->size() != 1) return '.';
  return (*converted)[0];
}
}  // namespace

char DecimalSeparator() { return gSeparator.load(); }

// Takes effect at once even during a freeze, which holds back only the refresh.
void SetDecimalSeparator(char separator) { gSeparator.store(separator); }

void RefreshDecimalSeparator() {
  if (gFreezes > 0) {
    gRefreshWaiting = true;
    return;
  }
  SetDecimalSeparator(ReadSystemDecimalSeparator());
}

DecimalSeparatorFreeze::DecimalSeparatorFreeze() { ++gFreezes; }

DecimalSeparatorFreeze::~DecimalSeparatorFreeze() {
  // With two nested freezes the inner end leaves the count at 1 and nothing happens; several
  // waiting refreshes become one.
  if (--gFreezes == 0 && gRefreshWaiting) {
    gRefreshWaiting = false;
    RefreshDecimalSeparator();
  }
}

}  // namespace platform

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace platform {
char ReadSystemDecimalSeparator() {
  wchar_t buffer[8] = {};
  int n = GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_SDECIMAL, buffer, 8);
  // The count includes the terminating null, so 1 means an empty setting and 0 a failed call.
  if (n <= 1) return '.';
  char utf8[8] = {};
  int m = WideCharToMultiByte(CP_UTF8, 0, buffer, 1, utf8, sizeof utf8 - 1, nullptr, nullptr);
  if (m <= 0) return '.';
  return FirstCharacterAsCp1252(std::string(utf8, static_cast<std::size_t>(m)));
}
}  // namespace platform

#else
#include <langinfo.h>
#include <locale.h>

namespace platform {
char ReadSystemDecimalSeparator() {
  // A private locale object: the process-wide locale (and so printf/strtod) stays "C".
  locale_t locale = newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(nullptr));
  if (locale == static_cast<locale_t>(nullptr)) return '.';
  const char* radix = nl_langinfo_l(RADIXCHAR, locale);
  std::string text = radix ? radix : "";
  // Freed only after the copy into text, because radix may point into the locale's own data.
  freelocale(locale);
  return FirstCharacterAsCp1252(text);
}
}  // namespace platform
#endif
