/*
 * Converts between Windows-1252 and Qt strings, by way of UTF-8 in one direction and code point by
 * code point in the other.
 */
#include "app/text_conversion.h"

#include <QList>

#include "text/cp1252.h"

namespace app {

QString FromCp1252(std::string_view text) {
  return QString::fromStdString(text::Cp1252ToUtf8(text));
}

std::string ToCp1252(const QString& text) {
  std::string out;
  out.reserve(static_cast<std::size_t>(text.size()));
  // toUcs4 joins surrogate pairs, so an emoji becomes one "?", not two.
  for (char32_t cp : text.toUcs4())
    out.push_back(static_cast<char>(text::UnicodeToCp1252(cp).value_or('?')));
  return out;
}

}  // namespace app
