#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <vector>

#include "platform/disk_space.h"

namespace platform {
namespace {

bool NoRoom(int error) { return error == ENOSPC || error == EDQUOT || error == EFBIG; }

// Takes the room by writing it, where the file system cannot allocate without writing.
int WriteZeros(int fd, std::uint64_t bytes) {
  const std::vector<char> zeros(std::size_t{1} << 20, 0);
  for (std::uint64_t at = 0; at < bytes;) {
    const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(zeros.size(), bytes - at));
    const ssize_t written = ::pwrite(fd, zeros.data(), length, static_cast<off_t>(at));
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    at += static_cast<std::uint64_t>(written);
  }
  // Delayed allocation takes the blocks only when they are flushed.
  return ::fsync(fd) == 0 ? 0 : errno;
}

int Allocate(int fd, std::uint64_t bytes) {
#ifdef __linux__
  if (::fallocate(fd, 0, 0, static_cast<off_t>(bytes)) == 0) return 0;
  const int error = errno;
#else
  const int error = ::posix_fallocate(fd, 0, static_cast<off_t>(bytes));
  if (error == 0) return 0;
#endif
  if (error != EOPNOTSUPP && error != ENOSYS && error != EINVAL) return error;
  return WriteZeros(fd, bytes);
}

}  // namespace

DiskSpace FreeSpace(const std::filesystem::path& folder) {
  struct statvfs facts {};
  if (::statvfs(folder.c_str(), &facts) != 0)
    throw std::system_error(errno, std::generic_category());
  // A file system that knows no size of its own (a FUSE client that does not pass the server's
  // figures on, as smbnetfs) says 0 of 0: no figure, not a full disk.
  if (facts.f_blocks == 0) throw std::system_error(ENOSYS, std::generic_category());
  const std::uint64_t unit = facts.f_frsize != 0 ? facts.f_frsize : facts.f_bsize;
  return {static_cast<std::uint64_t>(facts.f_bavail) * unit, unit};
}

bool SameFileSystem(const std::filesystem::path& a, const std::filesystem::path& b) {
  struct stat first {};
  struct stat second {};
  return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 &&
         first.st_dev == second.st_dev;
}

bool SpaceReserve::Take(const std::filesystem::path& file, std::uint64_t bytes) {
  Release();
  ::unlink(file.c_str());
  // Asked first: an allocation larger than the room takes the disk to its end before it fails,
  // and for that moment every other program writing there (the retail system on a file server)
  // finds no room. A file system without a figure is left to the allocation.
  struct statvfs facts {};
  if (::statvfs(file.parent_path().c_str(), &facts) == 0 && facts.f_blocks != 0) {
    const std::uint64_t unit = facts.f_frsize != 0 ? facts.f_frsize : facts.f_bsize;
    if (static_cast<std::uint64_t>(facts.f_bavail) * unit < bytes) return false;
  }
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    const int error = errno;
    if (NoRoom(error)) return false;
    throw std::system_error(error, std::generic_category());
  }
  const int error = bytes == 0 ? 0 : Allocate(fd, bytes);
  ::close(fd);
  if (error != 0) {
    ::unlink(file.c_str());
    if (NoRoom(error)) return false;
    throw std::system_error(error, std::generic_category());
  }
  file_ = file;
  return true;
}

void SpaceReserve::Release() noexcept {
  if (file_.empty()) return;
  ::unlink(file_.c_str());
  file_.clear();
}

}  // namespace platform
