/*
 * Carries out a File's reads, writes, locks and flushes with Win32 calls on one handle, and opens
 * or probes files by share mode. Each transfer and lock request names its own 64-bit offset
 * through At, so none depends on where the file pointer stands. Byte-range locks are also noted in
 * a map that TryLock, LockedElsewhere, Unlock and the destructor consult, so system and map have
 * to change together. Error codes tell a refused lock or share mode apart from a real failure,
 * which becomes a FileError.
 */
#ifdef _WIN32

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>

#include "files/errors.h"
#include "files/file.h"
#include "messages/system_reason.h"

namespace files {
namespace {

messages::Message Describe(const std::filesystem::path& path, const char* what, DWORD err) {
  return SystemCallFailed(
      messages::Id::EngineWindowsCallFailed, path.string(), what,
      {{"code", std::to_string(err)}, {"reason", messages::PortugueseWindowsReason(err)}});
}

// Splits an offset into the 32-bit halves Win32 takes: 0x100000010 gives Offset 0x10 and
// OffsetHigh 1. The handle is opened without FILE_FLAG_OVERLAPPED, so calls finish before they
// return and the struct can live on the stack.
OVERLAPPED At(std::uint64_t offset) {
  OVERLAPPED ov{};
  ov.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  ov.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return ov;
}

class WindowsFile final : public File {
 public:
  WindowsFile(std::filesystem::path path, HANDLE handle, bool writable)
      : File(std::move(path), writable), handle_(handle) {}
  ~WindowsFile() override {
    // Unlocked by hand before the close, since Windows frees locks left on a closed handle only at
    // a time of its own choosing. Results are ignored: a destructor must not throw.
    for (const auto& [offset, held] : locks_) {
      OVERLAPPED ov = At(offset);
      UnlockFileEx(handle_, 0, static_cast<DWORD>(held.first & 0xFFFFFFFFu),
                   static_cast<DWORD>(held.first >> 32), &ov);
    }
    CloseHandle(handle_);
  }

  std::uint64_t Size() override {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(handle_, &size)) throw FileError(Describe(Path(), "size", GetLastError()));
    return static_cast<std::uint64_t>(size.QuadPart);
  }

  std::size_t ReadSome(std::uint64_t offset, std::span<std::uint8_t> out) override {
    std::size_t done = 0;
    while (done < out.size()) {
      OVERLAPPED ov = At(offset + done);
      // ReadFile counts in 32 bits, so a large buffer goes in steps of at most 1 GiB: 2.5 GiB
      // takes reads of 1, 1 and 0.5 GiB.
      const DWORD want = static_cast<DWORD>(std::min<std::size_t>(out.size() - done, 1u << 30));
      DWORD got = 0;
      if (!ReadFile(handle_, out.data() + done, want, &got, &ov)) {
        const DWORD err = GetLastError();
        // A read that starts at or past the end fails with this code when an offset is given; it
        // is the normal end of file and just leaves the count short.
        if (err == ERROR_HANDLE_EOF) break;
        throw FileError(Describe(Path(), "read", err));
      }
      if (got == 0) break;
      done += got;
    }
    return done;
  }

  void DoTruncate(std::uint64_t size) override {
    FILE_END_OF_FILE_INFO info{};
    info.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
    if (!SetFileInformationByHandle(handle_, FileEndOfFileInfo, &info, sizeof info)) {
      throw FileError(Describe(Path(), "truncate", GetLastError()));
    }
  }

  void Sync() override {
    if (!FlushFileBuffers(handle_))
      throw FileError(Describe(Path(), "flush to disk", GetLastError()));
  }

  // LockFileEx neither converts nor merges locks of one handle, so a conversion releases the old
  // lock first and puts it back when the new one is refused.
  bool TryLock(std::uint64_t offset, std::uint64_t length, LockType type) override {
    auto held = locks_.find(offset);
    if (held != locks_.end()) {
      // Repeating a lock already held is answered from the map: a second exclusive request would
      // be refused because of the handle's own lock.
      if (held->second.second == type && held->second.first == length) return true;
      const auto previous = held->second;
      Release(offset, previous.first);
      locks_.erase(held);
      if (Acquire(offset, length, type)) {
        locks_[offset] = {length, type};
        return true;
      }
      // The old lock is entered again only if it was really retaken: another handle may have got
      // in between, and the map must list nothing this handle does not hold.
      if (Acquire(offset, previous.first, previous.second)) locks_[offset] = previous;
      return false;
    }
    if (!Acquire(offset, length, type)) return false;
    locks_[offset] = {length, type};
    return true;
  }

  // Windows cannot test a range without taking it: take and release it. A range this handle holds
  // itself is not held elsewhere; a wider one that merely starts where one of ours does is tested
  // (and reported held, since our own lock inside it conflicts: the safe answer).
  bool LockedElsewhere(std::uint64_t offset, std::uint64_t length) override {
    if (const auto held = locks_.find(offset); held != locks_.end() && held->second.first >= length)
      return false;
    if (!Acquire(offset, length, LockType::Exclusive)) return true;
    Release(offset, length);
    return false;
  }

  void Unlock(std::uint64_t offset, std::uint64_t length) override {
    // An offset with no entry is no error. The length must be the one locked, because Windows
    // releases only a range that matches a lock exactly: 10 bytes locked at 100 cannot be released
    // as 5.
    auto held = locks_.find(offset);
    if (held == locks_.end()) return;
    locks_.erase(held);
    Release(offset, length);
  }

 protected:
  void DoWriteAt(std::uint64_t offset, std::span<const std::uint8_t> data) override {
    std::size_t done = 0;
    while (done < data.size()) {
      OVERLAPPED ov = At(offset + done);
      const DWORD want = static_cast<DWORD>(std::min<std::size_t>(data.size() - done, 1u << 30));
      DWORD wrote = 0;
      // A write that reports success but moves nothing counts as a failure; otherwise the loop
      // would never end.
      if (!WriteFile(handle_, data.data() + done, want, &wrote, &ov) || wrote == 0) {
        throw FileError(Describe(Path(), "write", GetLastError()));
      }
      done += wrote;
    }
  }

 private:
  bool Acquire(std::uint64_t offset, std::uint64_t length, LockType type) {
    OVERLAPPED ov = At(offset);
    // Without this flag LockFileEx would wait for the other holder, where TryLock has to answer at
    // once.
    DWORD flags = LOCKFILE_FAIL_IMMEDIATELY;
    if (type == LockType::Exclusive) flags |= LOCKFILE_EXCLUSIVE_LOCK;
    if (LockFileEx(handle_, flags, 0, static_cast<DWORD>(length & 0xFFFFFFFFu),
                   static_cast<DWORD>(length >> 32), &ov)) {
      return true;
    }
    const DWORD err = GetLastError();
    if (err == ERROR_LOCK_VIOLATION || err == ERROR_IO_PENDING) return false;
    throw FileError(Describe(Path(), "lock", err));
  }

  void Release(std::uint64_t offset, std::uint64_t length) {
    OVERLAPPED ov = At(offset);
    if (!UnlockFileEx(handle_, 0, static_cast<DWORD>(length & 0xFFFFFFFFu),
                      static_cast<DWORD>(length >> 32), &ov)) {
      throw FileError(Describe(Path(), "unlock", GetLastError()));
    }
  }

  HANDLE handle_;
  // Locks this handle holds, by start offset, each with its length and type. One start has one
  // entry; ranges that overlap from different starts are not matched up.
  std::map<std::uint64_t, std::pair<std::uint64_t, LockType>> locks_;
};

}  // namespace

std::unique_ptr<File> OpenSystemFile(const std::filesystem::path& path, OpenMode mode,
                                     ShareMode share) {
  DWORD access = GENERIC_READ;
  DWORD disposition = OPEN_EXISTING;
  if (mode != OpenMode::ReadOnly) access |= GENERIC_WRITE;
  if (mode == OpenMode::CreateNew) disposition = CREATE_NEW;
  // What other handles may do while this one is open. FILE_SHARE_DELETE is in none of the three
  // cases, so others cannot delete or rename the file meanwhile.
  DWORD shareFlags = FILE_SHARE_READ | FILE_SHARE_WRITE;
  if (share == ShareMode::ReadersOnly) shareFlags = FILE_SHARE_READ;
  if (share == ShareMode::Sole) shareFlags = 0;
  HANDLE handle = CreateFileW(path.c_str(), access, shareFlags, nullptr, disposition,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD err = GetLastError();
    if (err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION) {
      // Keeping writers out fails only on a handle open for writing (or one that keeps readers
      // out, which ours would have met as well when it opened shared).
      if (share == ShareMode::ReadersOnly) {
        throw OpenForWritingElsewhereError(path.string(),
                                           "another program has the file open for writing");
      }
      throw InUseError(path.string(), "the file is in use by another program");
    }
    throw FileError(Describe(path, mode == OpenMode::CreateNew ? "create" : "open", err));
  }
  return std::make_unique<WindowsFile>(path, handle, mode != OpenMode::ReadOnly);
}

FileUse ProbeFileUse(const std::filesystem::path& path) {
  // Read access only, and writers kept out for the instant the handle lives: refused exactly when
  // another handle is open for writing, and nothing of the file changes.
  HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle != INVALID_HANDLE_VALUE) {
    CloseHandle(handle);
    return FileUse::Idle;
  }
  const DWORD err = GetLastError();
  // A missing folder on the way counts as a missing file.
  if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return FileUse::Absent;
  if (err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION) return FileUse::InUse;
  throw FileError(Describe(path, "open", err));
}

void SyncDirectory(const std::filesystem::path&) {}

}  // namespace files

#endif  // _WIN32
