#include "app/text_conversion.h"

#include <QList>

#include "platform/cp1252.h"
#include "platform/cp1252_fallback.h"

namespace app {

QString FromCp1252(std::string_view text) {
  return QString::fromStdString(platform::Cp1252ToUtf8(text));
}

std::string ToCp1252(const QString& text) {
  std::string out;
  out.reserve(static_cast<std::size_t>(text.size()));
  for (char32_t cp : text.toUcs4())
    out.push_back(static_cast<char>(platform::UnicodeToCp1252OrQuestionMark(cp)));
  return out;
}

}  // namespace app
