#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

// The one door every byte of a table and of the program's own files goes through: each file of a
// table's family is one File, and so is each file the update writes beside the tables. Nothing
// uses streams or stdio on them, so a failing write, a crash between two writes and the OS locks
// can all be tested here: a test puts a File of its own around every file opened
// (SetFileWrapper), which fails or ends the process on the write it chooses.
//
// Locks are advisory byte-range locks. On Windows byte-range locks are mandatory, so a caller
// places them beyond any byte it reads or writes (the engine's regions are in paradox/sharing.h).
// On POSIX they are open-file-description locks: two opens in one process conflict exactly as two
// processes do, and closing one File never drops the locks of another.
namespace files {

enum class OpenMode {
  ReadOnly,
  ReadWrite,
  CreateNew,  // read-write; fails when the file already exists
};

// Windows share mode of the open; POSIX has none and relies on the table lock region instead.
enum class ShareMode {
  Shared,       // others may read and write (the original engine's own way of opening)
  ReadersOnly,  // others may read; no other handle may be open for writing, and none may open
                // for writing while we hold it
  Sole,         // no other handle may be open, and none may open while we hold it
};

enum class LockType { Shared, Exclusive };

class File {
 public:
  virtual ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  bool Writable() const { return writable_; }

  virtual std::uint64_t Size() = 0;

  // Reads exactly out.size() bytes at offset; FileError (naming the file) on a short read.
  void ReadAt(std::uint64_t offset, std::span<std::uint8_t> out);
  // Reads what is there, up to out.size() bytes; returns the count (short only at end of file).
  virtual std::size_t ReadSome(std::uint64_t offset, std::span<std::uint8_t> out) = 0;
  // Reads what is there from `offset` on into each of `parts` in turn, as ReadSome reads into one
  // buffer, and returns the count. A file that can fill several buffers in one system call does;
  // any other reads once into `scratch` and copies, so that a read stays one read.
  virtual std::size_t ReadSomeScattered(std::uint64_t offset,
                                        std::span<const std::span<std::uint8_t>> parts,
                                        std::vector<std::uint8_t>& scratch);
  // The same bytes where a file that remembers them keeps them, without a copy; valid until the
  // next call on the file. Empty when the file keeps none (read them with ReadSome then).
  virtual std::span<const std::uint8_t> View(std::uint64_t offset, std::size_t length) {
    (void)offset;
    (void)length;
    return {};
  }

  // Writes all of data at offset, reaching the OS before it returns; FileError on any failure.
  void WriteAt(std::uint64_t offset, std::span<const std::uint8_t> data);
  // Writes `parts` one after another from `offset` on, as WriteAt writes one buffer. A file that
  // can take several buffers in one system call does; any other joins them in `scratch` and
  // writes once, so that a write stays one write.
  void WriteAtGathered(std::uint64_t offset, std::span<const std::span<const std::uint8_t>> parts,
                       std::vector<std::uint8_t>& scratch);
  // Sets the file's length: a write like any other to a file that stands for the disk.
  void Truncate(std::uint64_t size);
  // Forces everything written so far to the disk.
  virtual void Sync() = 0;

  // Non-blocking: false when another open holds a conflicting lock; FileError on other failures.
  // Taking a lock over a range this File already locks converts it (shared <-> exclusive).
  virtual bool TryLock(std::uint64_t offset, std::uint64_t length, LockType type) = 0;
  virtual void Unlock(std::uint64_t offset, std::uint64_t length) = 0;
  // True when another open holds a lock that an exclusive lock of the range would conflict with;
  // takes nothing.
  virtual bool LockedElsewhere(std::uint64_t offset, std::uint64_t length) = 0;

 protected:
  File(std::filesystem::path path, bool writable) : path_(std::move(path)), writable_(writable) {}
  virtual void DoWriteAt(std::uint64_t offset, std::span<const std::uint8_t> data) = 0;
  virtual void DoWriteAtGathered(std::uint64_t offset,
                                 std::span<const std::span<const std::uint8_t>> parts,
                                 std::vector<std::uint8_t>& scratch);
  virtual void DoTruncate(std::uint64_t size) = 0;

 private:
  std::filesystem::path path_;
  bool writable_;
};

// A File laid over another (a memory of it, a log's view of it, a test's failing disk): the locks
// are those of the file below, which must outlive this one.
class LayeredFile : public File {
 public:
  bool TryLock(std::uint64_t offset, std::uint64_t length, LockType type) override {
    return below_.TryLock(offset, length, type);
  }
  void Unlock(std::uint64_t offset, std::uint64_t length) override {
    below_.Unlock(offset, length);
  }
  bool LockedElsewhere(std::uint64_t offset, std::uint64_t length) override {
    return below_.LockedElsewhere(offset, length);
  }

 protected:
  LayeredFile(File& below, bool writable) : File(below.Path(), writable), below_(below) {}

 private:
  File& below_;
};

// Opens (or creates) a file. FileError when it cannot; InUseError when the OS refuses the
// share mode because another handle has the file open (Windows): OpenForWritingElsewhereError
// when a ReadersOnly open meets another program's open for writing.
std::unique_ptr<File> OpenFile(const std::filesystem::path& path, OpenMode mode,
                               ShareMode share = ShareMode::Shared);

// The system's own open (file_posix.cpp, file_windows.cpp), which OpenFile passes through the
// wrapper below.
std::unique_ptr<File> OpenSystemFile(const std::filesystem::path& path, OpenMode mode,
                                     ShareMode share);

// A seam for tests, in the way of leveldb's fault-injection environment: when set, every file
// OpenFile opens is handed to `wrapper`, and the engine uses the File it returns (one that fails
// a chosen read or write, or ends the process inside a write, as a full disk or a kill would).
// Set it before the files it should see are opened, from one thread; null: files as opened.
using FileWrapper = std::unique_ptr<File> (*)(std::unique_ptr<File> file);
void SetFileWrapper(FileWrapper wrapper);

// Whether another program holds a file, found without changing it (it is opened for reading and
// closed again). Windows: InUse when an open that keeps writers out is refused, i.e. another
// handle has the file open for writing. POSIX, which has no share modes: InUse when another open
// holds a byte-range lock on any byte of it (on a file server, the locks Samba and NFS map their
// clients' locks to). Absent when there is no such file; FileError when it cannot be asked.
enum class FileUse { Absent, Idle, InUse };
FileUse ProbeFileUse(const std::filesystem::path& path);

// Makes the creation or removal of directory entries durable (POSIX; nothing to do on Windows).
void SyncDirectory(const std::filesystem::path& folder);

}  // namespace files
