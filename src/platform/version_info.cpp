/*
 * Reads a program file's version text with three calls in a fixed order: ask the size, fill a
 * buffer, then query it twice, first for the translation entry and then for the string that entry
 * leads to.
 */
#include "platform/version_info.h"

#include <cstdio>
#include <cstring>
#include <memory>

namespace platform {

void GetFileVersion(const std::string& fileName, std::string& version) {
  const std::uint32_t size = FileVersionInfoSize(fileName);
  if (size == 0) return;
  // One byte more than asked for; the buffer goes on every path.
  auto buffer = std::make_unique<unsigned char[]>(std::size_t{size} + 1);
  if (!ReadFileVersionInfo(fileName, size, buffer.get())) return;
  const void* translation = nullptr;
  std::uint32_t translationLength = 0;
  if (!QueryVersionValue(buffer.get(), "\\VarFileInfo\\Translation", &translation,
                         &translationLength) ||
      translationLength < 4) {
    return;
  }
  unsigned char entry[4];
  std::memcpy(entry, translation, sizeof entry);
  // The bytes join low first: 16 04 E4 04 gives language 0416 and code page 04E4, so the query
  // names table 041604E4.
  const unsigned language = entry[0] | (unsigned{entry[1]} << 8);
  const unsigned codePage = entry[2] | (unsigned{entry[3]} << 8);
  char query[64];
  std::snprintf(query, sizeof query, "\\StringFileInfo\\%04X%04X\\FileVersion", language, codePage);
  const void* text = nullptr;
  std::uint32_t textLength = 0;
  if (QueryVersionValue(buffer.get(), query, &text, &textLength) && text != nullptr) {
    version = static_cast<const char*>(text);
  } else {
    version.clear();
  }
}

}  // namespace platform
