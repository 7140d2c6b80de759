#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "paradox/file.h"

// A change to a table is many writes to several files, and the format has no journal. So that a
// process killed between any two of them leaves a table that opens, reads and checks, every change
// is first worked out whole in memory, then written as one log appended to the table's own .DB
// (beyond every block: no new file in the database folder, and the original engine never reads
// there), then applied file by file, and the log is cut off last. A reader that finds a log reads
// the family as if it were applied; the next writer applies it and cuts it off. Details and why:
// docs/durability.md. The log's layout: store_log_format.h; the files it is made and read
// through: store_log_files.h; applying it, and completing one a dead process left:
// store_log_recovery.h.
namespace paradox {

struct Family;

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

}  // namespace paradox
