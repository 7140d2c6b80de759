/*
 * Turns a path into text by way of UTF-8, falling back to those same bytes when the code page
 * cannot hold them.
 */
#include "text/path_text.h"

#include "text/cp1252.h"

namespace text {

std::string Utf8Path(const std::filesystem::path& path) {
  const std::u8string utf8 = path.u8string();
  return std::string(utf8.begin(), utf8.end());
}

std::string PathText(const std::filesystem::path& path) {
  std::string utf8 = Utf8Path(path);
  std::optional<std::string> cp1252 = Utf8ToCp1252(utf8);
  return cp1252 ? std::move(*cp1252) : std::move(utf8);
}

}  // namespace text
