#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "paradox/access.h"
#include "paradox/family_files.h"
#include "paradox/os_file.h"

// Many calls in a row on one table (a refill, a walk that rewrites every record) would each take
// and give back the table's write lock region and read the same headers and blocks again, as
// another process may have changed them in between. Within a batch the family keeps the region
// between calls instead: shared while it only reads, exclusive once it writes. While it is held no
// other process of ours can change the family, so what was read may be kept in memory
// (cached_file.h), and while it is held exclusively the changes are kept there too, to be written
// together, under one log, when the slice ends. After a slice the region is given up for a moment,
// so that other processes' stores and opens, which wait for it, get their turn. Details and
// limits: docs/sharing.md, docs/durability.md.
namespace paradox {

class RecordLock;
class DeferredRecordLock;

// How much the region is kept for at a time, and how long it is then left free. A slice ends once
// it has worked for kHoldSlice besides its reads, or once it has lasted kHoldSlice and the bytes it
// read from the family's files and those of its changed pages reach kSliceBytes: neither depends
// on the link's speed, so a slow share makes no more slices, and no more flushes, than a slice's
// bytes allow (a local disk moves 16 MiB well within kHoldSlice and makes fewer). 16 MiB keep a
// slice (its write-out of about as many bytes as it changed included) under the 2 s another
// workstation waits for the region down to about 11 MB/s. Processes waiting for it try again every
// 2 ms, plus a round trip when the folder is on a network share, so the pause is several of their
// intervals. Every pause also empties the memory, so slices are not short.
inline constexpr std::uint64_t kSliceBytes = std::uint64_t{16} << 20;
inline constexpr std::chrono::milliseconds kHoldSlice{500};
inline constexpr std::chrono::milliseconds kHoldPause{10};

// A batch's memory of its .DB (the other files keep CachedFile::kMaxBytes): a walk in another
// order than the blocks' (by a secondary index) then reads most blocks once per slice.
inline constexpr std::size_t kBatchDbMemory = std::size_t{24} << 20;

// The most a batch held as one change (BatchState::BeginOneChange) keeps back before it writes
// out all the same: the refill of the largest published IBPT table keeps about 1 MiB.
inline constexpr std::uint64_t kOneChangeBytes = std::uint64_t{16} << 20;

// The memory a family opened from now on keeps of its .DB: kBatchDbMemory unless set. Tests set
// less, to reach with small tables the write-out a full memory forces inside a store.
std::size_t BatchDbMemory();
void SetBatchDbMemory(std::size_t bytes);

// Everything a family's batch holds: the region, the memory of the files, the changes and record
// locks kept in it. The region is given up in one place (Release), in the one order that keeps
// every other process's view whole.
class BatchState {
 public:
  explicit BatchState(FamilyFiles& files) : files_(files) {}
  BatchState(const BatchState&) = delete;
  BatchState& operator=(const BatchState&) = delete;

  // ---- Batch scopes (Table::StartBatch)

  void Begin() { ++batches_; }
  // A batch whose changes reach the files as one change, for a reader that knows nothing of our
  // log as well as for ours: within it no slice ends and the region stays held from its first
  // change to its end (the last one's end writes everything out, under one log), unless the
  // kept pages pass kOneChangeBytes, where the memory bound wins and the change is written in
  // more than one write-out (each whole for our readers). Nested in or around Begin/End.
  // A change whose kept writes were dropped (a failure, or the batch ended without Finish: see
  // Table::StartOneChange) is lost whole: every later change within it is refused, as it would
  // be made on the table as it was before the change began.
  void BeginOneChange() {
    if (oneChanges_++ == 0) oneChangeWriteBegan_ = false;
  }
  void EndOneChange() noexcept {
    if (--oneChanges_ == 0) oneChangeLost_ = false;
  }
  bool InOneChange() const { return oneChanges_ > 0; }
  // Whether the last one change (the current one, within it) began to write anything to the
  // files: false means that every byte of them is as before it, whatever it did in memory.
  bool OneChangeWriteBegan() const { return oneChangeWriteBegan_; }
  // The last scope's end gives the region up; a failure is kept for the next call
  // (ReportLostWrites).
  void End() noexcept;
  // Gives the region up and throws what failed (now or in a release that could not report it).
  void Finish();
  bool InBatch() const { return batches_ > 0; }
  bool Held() const { return held_; }

  // ---- The region

  // At the start of a reading call: within a batch, keeps the region held (taking it shared when
  // it is free; when a writer has it, this call reads from the disk as usual).
  void HoldForRead();
  // Within a batch whose region is not held (a writer had it when a reading call asked): waits
  // for it as an opening does and holds it shared. TableInUseError when the writer keeps it too
  // long.
  void WaitForReadHold();
  // Before a change: within a batch, holds the region exclusively (waiting for it as a store
  // does) and returns true; the caller then takes no lock of its own. False outside a batch.
  bool HoldForWrite();
  // Gives the region up, in this order: the record locks kept in memory are taken for real (nobody
  // else can take them yet), the changes kept back are written out (log, blocks, cut: nobody else
  // may read yet), the memory is forgotten (nothing may be read from it once another process may
  // write), and the region is unlocked. Throws when the changes cannot be written (the rest is
  // done all the same); ReleaseQuietly keeps the failure for the next call (for destructors).
  void Release();
  void ReleaseQuietly() noexcept;
  // Throws what a quiet release could not report, once.
  void ReportLostWrites();

  // ---- Record locks

  // Exclusive, and no other open held a record lock when it was taken. Processes of ours lock a
  // record only while they hold the region, so none can appear elsewhere until it is given up:
  // record locks are then kept in memory and taken for real when the region is given up.
  bool RecordLocksSettled() const { return held_ && exclusive_ && recordLocksSettled_; }
  // A record lock kept in memory; only while RecordLocksSettled. It must not outlive the family.
  std::unique_ptr<RecordLock> DeferRecordLock(std::span<const std::uint8_t> identity);

  // ---- Changes kept back

  // Within the exclusive hold the files keep every write of a store or a rewrite in memory: a
  // slice's changes are written together, as one log (the bytes they change), the changed blocks
  // whole, and the cut, when the hold ends, before a change that is written at once, and when the
  // kept pages fill half a file's memory. A process killed meanwhile leaves the table as before the
  // slice's changes or, once the log is written, as after all of them.
  bool Deferring() const;
  bool HasDeferred() const;
  // Writes what is kept back; nothing when nothing is. FileError when a write fails: what was kept
  // is then dropped (Drop), and is either wholly in the log on disk (the next writer completes it)
  // or not written at all.
  void WriteOut();
  // WriteOut once the pages with kept writes fill half a file's memory: they are never pushed out,
  // so the memory stays bounded whatever the table's size.
  void WriteOutWhenFull();
  // Runs a change straight against the memory, while Deferring: its writes (and cuts) are kept
  // with the slice's others and written under the slice's log, with no log of its own. A change
  // that fails after it kept a write drops the slice whole (a change copied in part must never
  // reach the disk), as any failure that may have left the headers in memory half-changed does; a
  // refusal that kept nothing leaves the slice as it was.
  void KeepChange(const std::function<void()>& work);
  // The one way a change reaches the disk, under the caller's hold of the region: within a batch's
  // exclusive hold it joins the slice under way (KeepChange), written out before this returns
  // when `now`; outside one it is a slice of one, kept as KeepChange keeps it and written out as
  // a slice is (log, flush, blocks, flush, cut), the memory forgotten afterwards.
  void Commit(const std::function<void()>& work, bool now = false);
  // Forgets every change kept back, after a failure made them unsafe to write out: never written
  // again behind a log of their own that may already lie on disk.
  void Drop();
  // A slice's changes were dropped: the headers in memory may count blocks that never reached the
  // disk, so the next change looks for a leftover log whatever they say, then reads the headers
  // again (HeadersRead).
  bool HeadersStale() const { return headersStale_; }
  void HeadersRead() { headersStale_ = false; }

  // ---- What reached the disk

  // Counts a store or a rewrite just made: on the disk at once unless it is kept back.
  void Counted();
  const ChangeCounts& Changes() const { return changes_; }

 private:
  friend class DeferredRecordLock;
  friend class WriteThrough;

  void Taken(bool exclusive);
  bool SliceOver() const;
  void Pause();
  void Trust(bool on);
  std::size_t DeferredPages() const;
  File& Db() const { return *files_.Of("DB"); }

  // Every file of the family as opened, with its memory of what was read.
  FamilyFiles& files_;
  int batches_ = 0;     // open Batch scopes
  int oneChanges_ = 0;  // of which held as one change
  bool oneChangeLost_ = false;
  bool oneChangeWriteBegan_ = false;
  bool held_ = false;
  bool exclusive_ = false;
  // When the hold was taken, by the coarse clock: a slice is tested at every call of a run, and
  // the precise clock's cost was a few percent of a run's.
  std::chrono::nanoseconds since_{};
  bool recordLocksSettled_ = false;
  bool deferNoMore_ = false;  // a kept lock could not be taken for real once: test every record
  std::vector<DeferredRecordLock*> deferred_;
  // Changes kept back that could not be written when the hold ended outside any call (a batch
  // ended, a table closed): reported by the next call on the family.
  std::exception_ptr lostWrites_;
  bool headersStale_ = false;
  ChangeCounts changes_;
  // Set when kept changes were dropped: the count of changes on the disk then. Those made after it
  // and before the drop never reach the disk (or only through a log the next change completes),
  // so the count on the disk never passes it again.
  std::optional<std::uint64_t> lostAfter_;
  void SetOnDisk(std::uint64_t count);
};

// Within its scope every write of the family goes to the files at once (applying or cutting a
// log). Nothing may be kept back when it starts: BatchState::WriteOut first.
class WriteThrough {
 public:
  explicit WriteThrough(const FamilyFiles& files);
  ~WriteThrough();
  WriteThrough(const WriteThrough&) = delete;
  WriteThrough& operator=(const WriteThrough&) = delete;

 private:
  std::vector<CachedFile*> resume_;
};

}  // namespace paradox
