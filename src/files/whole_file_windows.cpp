/*
 * Reads a whole disk file into a string through Win32 calls and turns each failure into a
 * WholeFileError. ReadWholeFile opens the file, gives the handle to HandleCloser, checks the type
 * and then the size, and only then copies the bytes chunk by chunk. A failed call goes through
 * ThrowSystem, which words the error code with SystemReason and adds a Portuguese reason. Once the
 * file is open, returning and throwing both close the handle.
 */
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>

#include "files/whole_file.h"
#include "messages/system_reason.h"
#include "text/cp1252.h"

namespace files {
namespace {

std::string SystemReason(DWORD code) {
  wchar_t* buffer = nullptr;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER Windows allocates the text itself, so the call takes the
  // address of `buffer`, and LocalFree must release what comes back.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  // Windows-1252 or nothing: a reason with a character it lacks falls back to the number.
  std::string cp1252;
  bool whole = true;
  for (DWORD i = 0; whole && buffer != nullptr && i < length; ++i) {
    const auto byte = text::UnicodeToCp1252(static_cast<char32_t>(buffer[i]));
    if (byte) cp1252.push_back(static_cast<char>(*byte));
    whole = byte.has_value();
  }
  if (buffer != nullptr) LocalFree(buffer);
  std::string reason = whole ? cp1252 : "System error " + std::to_string(code);
  while (!reason.empty() && static_cast<unsigned char>(reason.back()) <= 32) reason.pop_back();
  // Trailing blanks and line breaks go first, or the full stop would not be last: "Access is
  // denied.\r\n" becomes "Access is denied".
  if (!reason.empty() && reason.back() == '.') reason.pop_back();
  return reason;
}

[[noreturn]] void ThrowSystem(DWORD code) {
  throw WholeFileError(WholeFileError::Kind::System,
                       messages::Say(messages::Id::SystemReason,
                                     {{"system", SystemReason(code)},
                                      {"reason", messages::PortugueseWindowsReason(code)}}));
}

struct HandleCloser {
  HANDLE handle;
  ~HandleCloser() { CloseHandle(handle); }
};

}  // namespace

std::string ReadWholeFile(const std::filesystem::path& path, std::uint64_t maxBytes) {
  // Readers are welcome, writers are not, while the file is read.
  HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) ThrowSystem(GetLastError());
  // Made only after the check above, so CloseHandle never gets INVALID_HANDLE_VALUE.
  HandleCloser closer{handle};
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    throw WholeFileError(WholeFileError::Kind::NotRegular,
                         messages::Message(messages::Id::WholeFileNotRegular));
  }
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(handle, &size)) ThrowSystem(GetLastError());
  if (static_cast<std::uint64_t>(size.QuadPart) > maxBytes) {
    throw WholeFileError(WholeFileError::Kind::TooLarge,
                         messages::Message(messages::Id::WholeFileTooLarge));
  }
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(size.QuadPart));
  char chunk[65536];
  for (;;) {
    DWORD read = 0;
    if (!ReadFile(handle, chunk, sizeof chunk, &read, nullptr)) ThrowSystem(GetLastError());
    // A successful read of zero bytes is the end of the file; the size taken earlier only reserves
    // memory.
    if (read == 0) break;
    if (bytes.size() + read > maxBytes) {
      throw WholeFileError(WholeFileError::Kind::TooLarge,
                           messages::Message(messages::Id::WholeFileTooLarge));
    }
    bytes.append(chunk, read);
  }
  return bytes;
}

}  // namespace files
