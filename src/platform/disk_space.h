#pragma once

#include <cstdint>
#include <filesystem>

// The room a file system has left, and room held on it ahead of a change that must not run out of
// it half-way. std::system_error when the system cannot be asked; the caller names the folder.
namespace platform {

struct DiskSpace {
  std::uint64_t available = 0;  // bytes a program without special rights may still write there
  std::uint64_t unit = 0;       // its allocation unit: a file takes a whole number of them
};

// std::system_error also where the file system gives no figure at all (a size of 0).
DiskSpace FreeSpace(const std::filesystem::path& folder);

// Whether two existing paths lie on one file system, so that room taken by a file in one is room
// gone for the other. False when either cannot be asked.
bool SameFileSystem(const std::filesystem::path& a, const std::filesystem::path& b);

// Room taken on a file system by a file of its own, given back when released or destroyed. On
// POSIX the file is allocated, not written (fallocate), where the file system can; elsewhere, and
// on Windows (where a share or an emulation may keep a lengthened file sparse), it is written with
// zeros, which holds the room on every file system that does not compress or share blocks.
class SpaceReserve {
 public:
  SpaceReserve() = default;
  ~SpaceReserve() { Release(); }
  SpaceReserve(const SpaceReserve&) = delete;
  SpaceReserve& operator=(const SpaceReserve&) = delete;

  // Makes `file` (a file of that name left by an earlier reserve is replaced) and takes `bytes`
  // for it. False, with the file gone again, when the disk has not that much room (asked first
  // where the file system tells its room, so that nothing is allocated then);
  // std::system_error for any other failure, the file gone too. Releases any room held before.
  bool Take(const std::filesystem::path& file, std::uint64_t bytes);

  // Gives the room back (removes the file); nothing when none is held.
  void Release() noexcept;

  bool Held() const { return !file_.empty(); }
  const std::filesystem::path& File() const { return file_; }

 private:
  std::filesystem::path file_;
};

}  // namespace platform
