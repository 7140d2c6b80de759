/*
 * Splits the system's UTF-16 command line into words and converts each to UTF-8. The runtime's
 * argv is used instead when the split fails or its word count differs from argc.
 */
#include "platform/program_arguments.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

namespace platform {
namespace {

std::string Utf8(const wchar_t* wide) {
  // With -1 as input length the count includes the closing NUL: "ab" gives 3, an empty word 1, a
  // failure 0.
  const int length = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (length <= 1) return {};
  std::string out(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, out.data(), length, nullptr, nullptr);
  out.resize(static_cast<std::size_t>(length - 1));
  return out;
}

}  // namespace

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  int count = 0;
  wchar_t** words = CommandLineToArgvW(GetCommandLineW(), &count);
  // Without the system's words the runtime's stand, as they would have.
  if (words == nullptr || count != argc) {
    if (words != nullptr) LocalFree(words);
    return std::vector<std::string>(argv, argv + argc);
  }
  std::vector<std::string> out;
  out.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) out.push_back(Utf8(words[i]));
  // The array and its words are one block, so a single LocalFree releases both, after the last
  // word is converted.
  LocalFree(words);
  return out;
}

}  // namespace platform
