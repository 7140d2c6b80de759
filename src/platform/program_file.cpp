/*
 * Derives a title from a program path by byte operations alone, and asks the system for the
 * running program's own path. The two functions are independent: a caller passes the path from one
 * to the other.
 */
#include "platform/program_file.h"

namespace platform {
namespace {

// Lower case as Windows gives it for code page 1252.
char LowerCp1252(char c) {
  const auto byte = static_cast<unsigned char>(c);
  // In these ranges the small letter lies 0x20 above the capital: 0xC9 becomes 0xE9. 0xD7 is the
  // multiplication sign, not a letter.
  if ((byte >= 'A' && byte <= 'Z') || (byte >= 0xC0 && byte <= 0xDE && byte != 0xD7)) {
    return static_cast<char>(byte + 0x20);
  }
  switch (byte) {
    case 0x8A:
      return '\x9A';  // Š
    case 0x8C:
      return '\x9C';  // Œ
    case 0x8E:
      return '\x9E';  // Ž
    case 0x9F:
      return '\xFF';  // Ÿ
    default:
      return c;
  }
}

}  // namespace

std::string ApplicationTitle(std::string_view programPath) {
  const std::size_t folderEnd = programPath.find_last_of("\\/");
  std::string_view name =
      folderEnd == std::string_view::npos ? programPath : programPath.substr(folderEnd + 1);
  // Without a full stop, find gives npos and substr keeps the whole name.
  name = name.substr(0, name.find('.'));
  std::string title(name);
  for (std::size_t i = 1; i < title.size(); ++i) title[i] = LowerCp1252(title[i]);
  return title;
}

}  // namespace platform

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <vector>

namespace platform {
std::string ProgramFilePath() {
  std::vector<char> buffer(MAX_PATH);
  for (;;) {
    const DWORD n = GetModuleFileNameA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    // A result that fills the buffer means the path was cut, so the buffer doubles from 260 until
    // the path fits or the size has reached 32768.
    if (n < buffer.size()) return std::string(buffer.data(), n);
    if (buffer.size() >= 32768) return {};
    buffer.resize(buffer.size() * 2);
  }
}
}  // namespace platform

#else
#include <filesystem>
#include <system_error>

namespace platform {
std::string ProgramFilePath() {
  std::error_code error;
  const auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string() : path.string();
}
}  // namespace platform
#endif
