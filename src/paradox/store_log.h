#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "paradox/file.h"

// A change to a table is many writes to several files, and the format has no journal. So that a
// process killed between any two of them leaves a table that opens, reads and checks, every change
// is first worked out whole in memory, then written as one log appended to the table's own .DB
// (beyond every block: no new file in the database folder, and the original engine never reads
// there), then applied file by file, and the log is cut off last. A reader that finds a log reads
// the family as if it were applied; the next writer applies it and cuts it off. Details and why:
// docs/durability.md.
namespace paradox {

struct Family;

// One recorded change to a file of a family: bytes written at an offset, or a new file length.
struct LoggedChange {
  int file = 0;  // index into the log's file names
  bool truncate = false;
  std::uint64_t offset = 0;  // a write: where; a truncation: the new length
  std::vector<std::uint8_t> bytes;
};

// A change worked out whole: the files it touches (by their tag, "DB", "PX", "X06", "Y06", ...)
// with the first bytes of each header (up to 0x78) as they were before, and the changes in the
// order they are written.
struct StoreLog {
  std::vector<std::string> files;
  std::vector<std::vector<std::uint8_t>> headersBefore;
  std::vector<LoggedChange> changes;
  std::uint64_t start = 0;  // where the log lies in the .DB
  // The .DB's length once the log is applied and cut off: `start`, unless bytes that are no part
  // of the table lie between (a torn log's), which the cut removes too (a log always ends where
  // the file ends, to be found).
  std::uint64_t reach = 0;
  std::vector<std::uint8_t> trailer;  // the log's last bytes as found, to notice it vanish
  bool vanished = false;  // a writer completed it since: every view of the family reads the files
};

// Runs `work` against the family with every file replaced by one that keeps its writes in memory
// (and reads them back), then writes the log, applies it and cuts it off. Nothing reaches a file
// when `work` throws. The caller holds the write lock.
// `dbSize` is the .DB's length when the caller has just asked for it (0: ask). Within a batch's
// exclusive hold a change that cuts no file is kept in memory with the slice's others instead
// (FlushDeferred below).
void WriteAsOneStore(Family& family, const std::function<void()>& work, std::uint64_t dbSize = 0);

// Within a batch's exclusive hold the files keep every write of a store or a rewrite in memory
// (cached_file.h): a slice's changes are written together, as one log (the bytes they change),
// the changed blocks whole, and the cut, when the hold ends, before a change that is written at
// once, and when what is kept grows past a bound. A process killed meanwhile leaves the table as
// before the slice's changes or, once the log is written, as after all of them.
bool Deferring(Family& family);
bool HasDeferred(Family& family);
// Blocks (and headers) with kept changes: what writing them out costs grows with it.
std::size_t DeferredPages(const Family& family);
// Memory the kept changes take beyond the memory's pages.
std::size_t DeferredBytes(Family& family);
// Writes what is kept back; nothing when nothing is. FileError when a write fails: what was kept
// is then either wholly in the log on disk (the next writer completes it) or not written at all.
void FlushDeferred(Family& family);
// Forgets every change kept back, after a failure made them unsafe to write out.
void DropDeferred(Family& family);

// Within its scope every write of the family goes to the files at once (applying or cutting a
// log). Nothing may be kept back when it starts: FlushDeferred first.
class WriteThrough {
 public:
  explicit WriteThrough(Family& family);
  ~WriteThrough();
  WriteThrough(const WriteThrough&) = delete;
  WriteThrough& operator=(const WriteThrough&) = delete;

 private:
  Family& family_;
  std::vector<class CachedFile*> resume_;
};

// Applies a log left by a process that died while writing it, or cuts off a log that no longer
// fits the files; returns true when a file changed (headers must then be read again). Call under
// the write lock, with the files open for writing; `open` gives the file of a tag (see
// LogFitsFiles). A .DB no longer than its blocks holds no log, which spares the call. FormatError
// when a file the log names is missing.
bool CompleteInterruptedStore(File& db, const std::function<File*(const std::string&)>& open);
bool CompleteInterruptedStore(Family& family);

// The log at the end of the .DB, if a whole and intact one is there.
std::unique_ptr<StoreLog> FindStoreLog(File& db);

// Whether every file the log names holds, in its header, either the state before the log or one
// the log writes (with the header bytes after the fixed part unchanged): otherwise the files were
// changed since, and the log is stale. `open` gives the
// file of a tag, or null when the family has no such file (the log then does not fit).
bool LogFitsFiles(const StoreLog& log, const std::function<File*(const std::string&)>& open);

// A file of a family seen through a log that is not yet (or not wholly) applied: reads return
// the bytes as they will be once it is. Recording files (writable) add each write to the log
// instead of writing. A read-only view stops applying the log as soon as the log is gone from the
// .DB (a writer completed it), checked whenever a header is read.
class LoggedFile final : public File {
 public:
  // Recording: `log` collects the writes; `base` is not changed.
  LoggedFile(File& base, std::shared_ptr<StoreLog> log, int file);
  // Viewing: owns `base`; `db` is the family's real .DB, where the log lies.
  LoggedFile(std::unique_ptr<File> base, std::shared_ptr<StoreLog> log, int file, File* db);

  std::uint64_t Size() override;
  std::size_t ReadSome(std::uint64_t offset, std::span<std::uint8_t> out) override;
  void Sync() override {}
  bool TryLock(std::uint64_t offset, std::uint64_t length, LockType type) override {
    return base_->TryLock(offset, length, type);
  }
  void Unlock(std::uint64_t offset, std::uint64_t length) override { base_->Unlock(offset, length); }
  bool LockedElsewhere(std::uint64_t offset, std::uint64_t length) override {
    return base_->LockedElsewhere(offset, length);
  }
  File& Base() { return *base_; }
  // Recording: the header's identifying bytes as the base held them, when a read saw them before
  // any recorded change (empty otherwise).
  const std::vector<std::uint8_t>& HeaderBefore() const { return headerBefore_; }

 protected:
  void DoWriteAt(std::uint64_t offset, std::span<const std::uint8_t> data) override;
  void DoTruncate(std::uint64_t size) override;

 private:
  bool Applies();
  std::uint64_t BaseSize();

  std::unique_ptr<File> owned_;
  File* base_;
  std::shared_ptr<StoreLog> log_;
  int file_;
  File* db_ = nullptr;  // viewing only
  bool recording_;
  std::uint64_t baseSize_ = 0;  // recording: the base does not change meanwhile; read when needed
  bool baseSizeKnown_ = false;
  bool changed_ = false;  // recording: a change of this file was recorded
  std::vector<std::uint8_t> headerBefore_;
};

// `file` (of tag `tag`) seen through `log` when the log changes it; `db` is the real .DB.
std::unique_ptr<File> ViewThroughLog(const std::shared_ptr<StoreLog>& log, File* db,
                                     std::unique_ptr<File> file, const std::string& tag);

}  // namespace paradox
