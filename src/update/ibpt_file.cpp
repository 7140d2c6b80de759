#include "update/ibpt_file.h"

#include <cstring>
#include <system_error>

#include "platform/cp1252.h"
#include "update/errors.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace update {

std::vector<std::string> SplitLines(std::string_view bytes) {
  const std::size_t nul = bytes.find('\0');
  if (nul != std::string_view::npos) bytes = bytes.substr(0, nul);
  std::vector<std::string> lines;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < bytes.size()) {
    const char c = bytes[i];
    if (c == '\r' || c == '\n') {
      lines.emplace_back(bytes.substr(start, i - start));
      ++i;
      if (c == '\r' && i < bytes.size() && bytes[i] == '\n') ++i;
      start = i;
    } else {
      ++i;
    }
  }
  if (start < bytes.size()) lines.emplace_back(bytes.substr(start));
  return lines;
}

std::filesystem::path NativePath(std::string_view cp1252Name) {
  const std::string utf8 = platform::Cp1252ToUtf8(cp1252Name);
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string FullPathText(std::string_view cp1252Name) {
  std::error_code error;
  std::filesystem::path full = std::filesystem::absolute(NativePath(cp1252Name), error);
  if (error) return std::string(cp1252Name);
  const std::u8string utf8 = full.lexically_normal().u8string();
  auto text = platform::Utf8ToCp1252(std::string(utf8.begin(), utf8.end()));
  return text ? *text : std::string(cp1252Name);
}

namespace {

// The system's texts end in a full stop (and on Windows a line break); the message puts its own
// punctuation around them.
std::string WithoutTrailingFullStop(std::string reason) {
  while (!reason.empty() && static_cast<unsigned char>(reason.back()) <= 32) reason.pop_back();
  if (!reason.empty() && reason.back() == '.') reason.pop_back();
  return reason;
}

[[noreturn]] void ThrowCannotOpen(std::string_view fileName, const std::string& reason) {
  throw FileOpenError("Cannot open file \"" + FullPathText(fileName) + "\". " +
                      WithoutTrailingFullStop(reason));
}

}  // namespace

#ifdef _WIN32

namespace {
std::string SystemReason(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string utf8;
  if (length > 0 && buffer != nullptr) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(length), nullptr, 0,
                                         nullptr, nullptr);
    if (size > 0) {
      utf8.resize(static_cast<std::size_t>(size));
      WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(length), utf8.data(), size,
                          nullptr, nullptr);
    }
  }
  if (buffer != nullptr) LocalFree(buffer);
  auto text = platform::Utf8ToCp1252(utf8);
  return text ? *text : "System error " + std::to_string(code);
}

struct HandleCloser {
  HANDLE handle;
  ~HandleCloser() { CloseHandle(handle); }
};
}  // namespace

std::string ReadWholeFile(std::string_view fileName) {
  const std::filesystem::path path = NativePath(fileName);
  // Readers are welcome, writers are not, while the file is read.
  HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) ThrowCannotOpen(fileName, SystemReason(GetLastError()));
  HandleCloser closer{handle};
  std::string bytes;
  LARGE_INTEGER size{};
  if (GetFileSizeEx(handle, &size) && size.QuadPart > 0) {
    bytes.reserve(static_cast<std::size_t>(size.QuadPart));
  }
  char chunk[65536];
  for (;;) {
    DWORD read = 0;
    if (!ReadFile(handle, chunk, sizeof chunk, &read, nullptr)) {
      ThrowCannotOpen(fileName, SystemReason(GetLastError()));
    }
    if (read == 0) break;
    bytes.append(chunk, read);
  }
  return bytes;
}

#else

namespace {
struct DescriptorCloser {
  int fd;
  ~DescriptorCloser() { ::close(fd); }
};
}  // namespace

std::string ReadWholeFile(std::string_view fileName) {
  const std::filesystem::path path = NativePath(fileName);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) ThrowCannotOpen(fileName, std::strerror(errno));
  DescriptorCloser closer{fd};
  // POSIX cannot keep writers out; a shared lock at least stops those that lock before writing,
  // and one of them holding the file makes the open fail as it would under Windows.
  struct flock lock {};
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  if (::fcntl(fd, F_SETLK, &lock) == -1 && (errno == EACCES || errno == EAGAIN)) {
    ThrowCannotOpen(fileName, std::strerror(errno));
  }
  std::string bytes;
  struct stat status {};
  if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0) {
    bytes.reserve(static_cast<std::size_t>(status.st_size));
  }
  char chunk[65536];
  for (;;) {
    const ssize_t read = ::read(fd, chunk, sizeof chunk);
    if (read < 0) {
      if (errno == EINTR) continue;
      ThrowCannotOpen(fileName, std::strerror(errno));
    }
    if (read == 0) break;
    bytes.append(chunk, static_cast<std::size_t>(read));
  }
  return bytes;
}

#endif

}  // namespace update
