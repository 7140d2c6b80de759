#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "files/whole_file.h"
#include "messages/system_reason.h"

namespace files {
namespace {

struct DescriptorCloser {
  int fd;
  ~DescriptorCloser() { ::close(fd); }
};

[[noreturn]] void ThrowSystem(int error) {
  std::string reason = std::strerror(error);
  if (!reason.empty() && reason.back() == '.') reason.pop_back();
  throw WholeFileError(
      WholeFileError::Kind::System,
      messages::Say(messages::Id::SystemReason,
                    {{"system", reason}, {"reason", messages::PortugueseReason(error)}}));
}

}  // namespace

std::string ReadWholeFile(const std::filesystem::path& path, std::uint64_t maxBytes) {
  // Non-blocking, so that opening a FIFO without a writer returns at once; the type is checked
  // before a byte is read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) ThrowSystem(errno);
  DescriptorCloser closer{fd};
  struct stat status {};
  if (::fstat(fd, &status) != 0) ThrowSystem(errno);
  if (!S_ISREG(status.st_mode)) {
    throw WholeFileError(WholeFileError::Kind::NotRegular,
                         messages::Message(messages::Id::WholeFileNotRegular));
  }
  if (static_cast<std::uint64_t>(status.st_size) > maxBytes) {
    throw WholeFileError(WholeFileError::Kind::TooLarge,
                         messages::Message(messages::Id::WholeFileTooLarge));
  }
  // POSIX cannot keep writers out; a shared lock at least stops those that lock before writing,
  // and one of them holding the file makes the open fail as it would under Windows.
  struct flock lock {};
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  if (::fcntl(fd, F_SETLK, &lock) == -1 && (errno == EACCES || errno == EAGAIN)) ThrowSystem(errno);

  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(status.st_size));
  char chunk[65536];
  for (;;) {
    const ssize_t read = ::read(fd, chunk, sizeof chunk);
    if (read < 0) {
      if (errno == EINTR) continue;
      ThrowSystem(errno);
    }
    if (read == 0) break;
    // A file that grows while it is read is still held to the limit.
    if (bytes.size() + static_cast<std::size_t>(read) > maxBytes) {
      throw WholeFileError(WholeFileError::Kind::TooLarge,
                           messages::Message(messages::Id::WholeFileTooLarge));
    }
    bytes.append(chunk, static_cast<std::size_t>(read));
  }
  return bytes;
}

}  // namespace files
