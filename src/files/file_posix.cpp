#ifndef _WIN32

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "files/errors.h"
#include "files/file.h"
#include "messages/system_reason.h"

namespace files {
namespace {

messages::Message Describe(const std::filesystem::path& path, const char* what, int err) {
  return SystemCallFailed(
      messages::Id::EngineSystemCallFailed, path.string(), what,
      {{"system", std::strerror(err)}, {"reason", messages::PortugueseReason(err)}});
}

// After a call that moved `done` bytes of `vectors` from `first` on: the first buffer not done
// whole, cut to what is left of it.
std::size_t PastDone(std::vector<iovec>& vectors, std::size_t first, std::size_t done) {
  while (done > 0 && first < vectors.size()) {
    iovec& v = vectors[first];
    if (done >= v.iov_len) {
      done -= v.iov_len;
      ++first;
    } else {
      v.iov_base = static_cast<std::uint8_t*>(v.iov_base) + done;
      v.iov_len -= done;
      done = 0;
    }
  }
  return first;
}

class PosixFile final : public File {
 public:
  PosixFile(std::filesystem::path path, int fd, bool writable)
      : File(std::move(path), writable), fd_(fd) {}
  ~PosixFile() override { ::close(fd_); }

  std::uint64_t Size() override {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) throw FileError(Describe(Path(), "stat", errno));
    return static_cast<std::uint64_t>(st.st_size);
  }

  std::size_t ReadSome(std::uint64_t offset, std::span<std::uint8_t> out) override {
    std::size_t done = 0;
    while (done < out.size()) {
      const ssize_t n = ::pread(fd_, out.data() + done, out.size() - done, ToOff(offset + done));
      if (n < 0) {
        if (errno == EINTR) continue;
        throw FileError(Describe(Path(), "read", errno));
      }
      if (n == 0) break;
      done += static_cast<std::size_t>(n);
    }
    return done;
  }

  std::size_t ReadSomeScattered(std::uint64_t offset,
                                std::span<const std::span<std::uint8_t>> parts,
                                std::vector<std::uint8_t>&) override {
    // One call for a run of blocks, each landing in its own page: no copy through a buffer.
    return Vectored(offset, parts, "read", [this](const iovec* v, int count, off_t at) {
      return ::preadv(fd_, v, count, at);
    });
  }

  void DoWriteAtGathered(std::uint64_t offset, std::span<const std::span<const std::uint8_t>> parts,
                         std::vector<std::uint8_t>&) override {
    // One call for a run of blocks, each taken from its own page: no copy through a buffer.
    std::size_t total = 0;
    for (const auto& part : parts) total += part.size();
    const std::size_t done = Vectored(
        offset, parts, "write",
        [this](const iovec* v, int count, off_t at) { return ::pwritev(fd_, v, count, at); });
    if (done < total) throw FileError(Describe(Path(), "write", EIO));  // no progress: never again
  }

  void DoTruncate(std::uint64_t size) override {
    if (::ftruncate(fd_, ToOff(size)) != 0) throw FileError(Describe(Path(), "truncate", errno));
  }

  void Sync() override {
    if (::fsync(fd_) != 0) throw FileError(Describe(Path(), "flush to disk", errno));
  }

  bool TryLock(std::uint64_t offset, std::uint64_t length, LockType type) override {
    struct flock fl = Range(type == LockType::Shared ? F_RDLCK : F_WRLCK, offset, length);
    if (::fcntl(fd_, F_OFD_SETLK, &fl) == 0) return true;
    if (errno == EAGAIN || errno == EACCES) return false;
    throw FileError(Describe(Path(), "lock", errno));
  }

  bool LockedElsewhere(std::uint64_t offset, std::uint64_t length) override {
    struct flock fl = Range(F_WRLCK, offset, length);
    if (::fcntl(fd_, F_OFD_GETLK, &fl) != 0) throw FileError(Describe(Path(), "test lock", errno));
    return fl.l_type != F_UNLCK;
  }

  void Unlock(std::uint64_t offset, std::uint64_t length) override {
    struct flock fl = Range(F_UNLCK, offset, length);
    if (::fcntl(fd_, F_OFD_SETLK, &fl) != 0) throw FileError(Describe(Path(), "unlock", errno));
  }

 protected:
  void DoWriteAt(std::uint64_t offset, std::span<const std::uint8_t> data) override {
    std::size_t done = 0;
    while (done < data.size()) {
      const ssize_t n = ::pwrite(fd_, data.data() + done, data.size() - done, ToOff(offset + done));
      if (n < 0) {
        if (errno == EINTR) continue;
        throw FileError(Describe(Path(), "write", errno));
      }
      done += static_cast<std::size_t>(n);
    }
  }

 private:
  // A lock request of `type` (F_RDLCK, F_WRLCK, F_UNLCK) over the bytes [offset, offset + length).
  struct flock Range(int type, std::uint64_t offset, std::uint64_t length) const {
    struct flock fl {};
    fl.l_type = static_cast<short>(type);
    fl.l_whence = SEEK_SET;
    fl.l_start = ToOff(offset);
    fl.l_len = ToOff(length);
    return fl;
  }

  // Moves `parts` one after another from `offset` on with `call` (preadv or pwritev), a call at a
  // time until all are moved or a call moves nothing (the file's end, for a read); the bytes moved.
  template <typename Part, typename Call>
  std::size_t Vectored(std::uint64_t offset, std::span<const std::span<Part>> parts,
                       const char* what, Call call) const {
    std::vector<iovec> vectors;
    vectors.reserve(parts.size());
    for (const auto& part : parts) {
      if (!part.empty()) vectors.push_back({const_cast<std::uint8_t*>(part.data()), part.size()});
    }
    std::size_t done = 0;
    std::size_t first = 0;
    while (first < vectors.size()) {
      const int count = static_cast<int>(std::min<std::size_t>(vectors.size() - first, IOV_MAX));
      const ssize_t n = call(vectors.data() + first, count, ToOff(offset + done));
      if (n < 0) {
        if (errno == EINTR) continue;
        throw FileError(Describe(Path(), what, errno));
      }
      if (n == 0) break;
      done += static_cast<std::size_t>(n);
      first = PastDone(vectors, first, static_cast<std::size_t>(n));
    }
    return done;
  }

  off_t ToOff(std::uint64_t value) const {
    if (value > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
      throw FileError(Path().string(), "offset out of range");
    }
    return static_cast<off_t>(value);
  }

  int fd_;
};

}  // namespace

std::unique_ptr<File> OpenSystemFile(const std::filesystem::path& path, OpenMode mode, ShareMode) {
  int flags = O_CLOEXEC;
  switch (mode) {
    case OpenMode::ReadOnly:
      flags |= O_RDONLY;
      break;
    case OpenMode::ReadWrite:
      flags |= O_RDWR;
      break;
    case OpenMode::CreateNew:
      flags |= O_RDWR | O_CREAT | O_EXCL;
      break;
  }
  int fd = -1;
  do {
    fd = ::open(path.c_str(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const char* what = mode == OpenMode::CreateNew ? "create" : "open";
    throw FileError(Describe(path, what, errno));
  }
  struct stat st {};
  if (::fstat(fd, &st) == 0 && !S_ISREG(st.st_mode)) {
    ::close(fd);
    throw FileError(messages::Say(messages::Id::EngineNotRegularFile, {{"file", path.string()}}));
  }
  return std::make_unique<PosixFile>(path, fd, mode != OpenMode::ReadOnly);
}

FileUse ProbeFileUse(const std::filesystem::path& path) {
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno == ENOENT) return FileUse::Absent;
    throw FileError(Describe(path, "open", errno));
  }
  // A write lock over every byte conflicts with any lock another open holds; asking takes nothing
  // and needs no write access.
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 0;
  const int rc = ::fcntl(fd, F_OFD_GETLK, &fl);
  const int err = errno;
  ::close(fd);
  if (rc != 0) throw FileError(Describe(path, "test lock", err));
  return fl.l_type == F_UNLCK ? FileUse::Idle : FileUse::InUse;
}

void SyncDirectory(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw FileError(Describe(folder, "open folder", errno));
  const int rc = ::fsync(fd);
  const int err = errno;
  ::close(fd);
  // Some file systems (network shares among them) cannot flush a folder; the files themselves
  // are flushed, which is what matters for their contents.
  if (rc != 0 && err != EINVAL && err != EROFS)
    throw FileError(Describe(folder, "flush folder", err));
}

}  // namespace files

#endif  // !_WIN32
