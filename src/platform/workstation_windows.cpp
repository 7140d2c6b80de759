/*
 * Asks Windows for the computer and user names in UTF-16 and returns them as UTF-8, empty when a
 * call fails.
 */
#include <windows.h>

#include <string>

#include "platform/workstation.h"

namespace platform {
namespace {

std::string Utf8(const wchar_t* text, DWORD length) {
  if (length == 0) return {};
  // This call only measures; a result of 0 means failure and ends in an empty string.
  const int size =
      WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  if (size > 0) {
    WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), out.data(), size, nullptr,
                        nullptr);
  }
  return out;
}

}  // namespace

std::string WorkstationName() {
  wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD length = MAX_COMPUTERNAME_LENGTH + 1;
  if (!GetComputerNameW(name, &length)) return {};
  return Utf8(name, length);
}

std::string UserName() {
  wchar_t name[257] = {};
  DWORD length = 257;
  // The length counts the closing NUL.
  if (!GetUserNameW(name, &length) || length == 0) return {};
  // Leaves out the NUL, which would become part of the string; GetComputerNameW's length already
  // excludes it.
  return Utf8(name, length - 1);
}

}  // namespace platform
