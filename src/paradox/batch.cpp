#include "paradox/batch.h"

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "files/coarse_clock.h"
#include "paradox/cached_file.h"
#include "paradox/errors.h"
#include "paradox/sharing.h"
#include "paradox/store_log_format.h"

namespace paradox {
namespace {

std::atomic<std::size_t> batchDbMemory{kBatchDbMemory};

}  // namespace

std::size_t BatchDbMemory() { return batchDbMemory.load(); }

void SetBatchDbMemory(std::size_t bytes) { batchDbMemory.store(bytes); }

class DeferredRecordLock final : public RecordLock {
 public:
  DeferredRecordLock(BatchState& batch, File& db, std::span<const std::uint8_t> identity)
      : batch_(batch), db_(db), identity_(identity.begin(), identity.end()) {
    batch_.deferred_.push_back(this);
  }
  ~DeferredRecordLock() override { std::erase(batch_.deferred_, this); }

  // RecordLockedError or FileError when the region cannot be taken.
  void TakeForReal() { real_ = LockRecordRegion(db_, identity_); }

 private:
  BatchState& batch_;
  File& db_;
  std::vector<std::uint8_t> identity_;
  std::unique_ptr<RecordLock> real_;
};

void BatchState::Trust(bool on) {
  for (const auto& member : files_.Members()) member.memory->Trust(on);
}

void BatchState::Taken(bool exclusive) {
  held_ = true;
  exclusive_ = exclusive;
  since_ = files::CoarseMonotonicNow();
  Trust(true);
}

bool BatchState::SliceOver() const {
  // One change is written out at its end alone, as one log and one write-back.
  if (oneChanges_ > 0) return false;
  // By what the slice moved and what it worked, not by the time its reads took: a slow share
  // makes slices no shorter. Its write-out follows within the hold.
  std::uint64_t bytes = 0;
  std::chrono::nanoseconds reading{};
  for (const auto& member : files_.Members()) {
    bytes += member.memory->BytesRead() + member.memory->KeptBytes();
    reading += member.memory->ReadTime();
  }
  // A slice that moved its bytes quickly (a local disk) goes on until kHoldSlice: every pause
  // costs its 10 ms and the memory, and nobody waits long for a hold that short.
  const std::chrono::nanoseconds held = files::CoarseMonotonicNow() - since_;
  return (bytes >= kSliceBytes && held >= kHoldSlice) || held - reading >= kHoldSlice;
}

// Lets the region go for long enough that a process waiting for it takes it.
void BatchState::Pause() {
  Release();
  std::this_thread::sleep_for(kHoldPause);
}

void BatchState::End() noexcept {
  if (--batches_ == 0) ReleaseQuietly();
}

void BatchState::Finish() {
  Release();
  ReportLostWrites();
}

void BatchState::HoldForRead() {
  ReportLostWrites();
  if (batches_ == 0) return;
  if (held_) {
    if (!SliceOver()) return;
    Pause();
  }
  if (Db().TryLock(kWriteLockOffset, 1, LockType::Shared)) Taken(false);
}

void BatchState::WaitForReadHold() {
  if (held_) return;
  TakeWriteRegion(Db(), LockType::Shared);
  Taken(false);
}

bool BatchState::HoldForWrite() {
  ReportLostWrites();
  if (batches_ == 0) return false;
  if (held_) {
    if (exclusive_ && !SliceOver()) return true;
    // A shared hold is let go before the exclusive one is asked for: Windows cannot convert a
    // lock, and a process may change the family in between, so nothing read is kept either.
    if (SliceOver()) {
      Pause();
    } else {
      Release();
    }
  }
  TakeWriteRegion(Db(), LockType::Exclusive);
  Taken(true);
  // Our own record locks on this open are not another open's (and where the system reports them
  // anyway, as Windows does, the hold is simply not settled).
  recordLocksSettled_ = !deferNoMore_ && !Db().LockedElsewhere(kRecordLockBase, kRecordLockSpan);
  for (const auto& member : files_.Members()) member.memory->Defer(true);
  return true;
}

void BatchState::Release() {
  if (!held_) return;
  for (DeferredRecordLock* lock : deferred_) {
    try {
      lock->TakeForReal();
    } catch (const Error&) {
      // Nobody else could have taken it under our region; if it happened all the same, every
      // later rewrite of this family tests its record's region again, as outside a batch.
      deferNoMore_ = true;
    }
  }
  deferred_.clear();
  recordLocksSettled_ = false;
  // Written while nobody else may read: another process sees the slice's changes all or none.
  std::exception_ptr failure;
  try {
    WriteOut();
  } catch (...) {
    // What was kept is dropped by now; the log, if it reached the disk, is completed by the next
    // writer.
    failure = std::current_exception();
  }
  // Forgotten before the region goes: nothing may be read from memory once another process may
  // write.
  Trust(false);
  held_ = false;
  try {
    Db().Unlock(kWriteLockOffset, 1);
  } catch (const Error&) {
    // Closing the file releases it anyway.
  }
  if (failure) std::rethrow_exception(failure);
}

void BatchState::ReleaseQuietly() noexcept {
  try {
    Release();
  } catch (...) {
    if (!lostWrites_) lostWrites_ = std::current_exception();
  }
}

void BatchState::ReportLostWrites() {
  if (!lostWrites_) return;
  std::exception_ptr lost = std::exchange(lostWrites_, nullptr);
  std::rethrow_exception(lost);
}

std::unique_ptr<RecordLock> BatchState::DeferRecordLock(std::span<const std::uint8_t> identity) {
  return std::make_unique<DeferredRecordLock>(*this, Db(), identity);
}

bool BatchState::Deferring() const {
  return held_ && exclusive_ && !files_.Members().empty() &&
         files_.Members().front().memory->Deferring();
}

bool BatchState::HasDeferred() const {
  const auto& members = files_.Members();
  return std::any_of(members.begin(), members.end(),
                     [](const auto& m) { return m.memory->HasKeptWrites(); });
}

std::size_t BatchState::DeferredPages() const {
  std::size_t pages = 0;
  for (const auto& member : files_.Members()) pages += member.memory->KeptPageCount();
  return pages;
}

void BatchState::WriteOutWhenFull() {
  // Pages with kept writes stay in the memory until written: a slice whose changed pages would
  // soon fill a file's memory is written out first, so that its clean pages still have room.
  const auto& members = files_.Members();
  if (oneChanges_ > 0) {
    // Pages with kept writes may then pass the memory's bound, up to the change's own.
    std::uint64_t kept = 0;
    for (const auto& member : members) kept += member.memory->KeptBytes();
    if (kept > kOneChangeBytes) WriteOut();
    return;
  }
  const bool pagesFull = std::any_of(members.begin(), members.end(), [](const auto& m) {
    return m.memory->KeptPageCount() * 2 > m.memory->Capacity();
  });
  if (pagesFull) WriteOut();
}

void BatchState::KeepChange(const std::function<void()>& work) {
  const auto kept = [this] {
    std::uint64_t writes = 0;
    for (const auto& member : files_.Members()) writes += member.memory->WritesKept();
    return writes;
  };
  const std::uint64_t before = kept();
  try {
    work();
  } catch (const RefusedError&) {
    if (kept() != before) Drop();
    throw;
  } catch (...) {
    Drop();
    throw;
  }
}

void BatchState::Commit(const std::function<void()>& work, bool now) {
  if (oneChangeLost_) {
    throw Error(Db().Path().string(),
                "a change under way was dropped; nothing of it reached the table");
  }
  if (Deferring()) {
    KeepChange(work);
    if (now) WriteOut();
    return;
  }
  struct Alone {
    BatchState& batch;
    ~Alone() {
      batch.Trust(false);
      batch.held_ = false;
      batch.exclusive_ = false;
    }
  } alone{*this};
  held_ = true;
  exclusive_ = true;
  since_ = files::CoarseMonotonicNow();
  Trust(true);
  for (const auto& member : files_.Members()) member.memory->Defer(true);
  KeepChange(work);
  WriteOut();
}

void BatchState::Counted() {
  ++changes_.made;
  if (!Deferring()) SetOnDisk(changes_.made);
}

void BatchState::WriteOut() {
  // The .DB comes first in the family's order, as the log lies in it.
  const auto& members = files_.Members();
  if (!HasDeferred()) {
    SetOnDisk(changes_.made);
    return;
  }
  const std::uint64_t covered = changes_.made;
  // Set before the first byte goes, so that a failure anywhere in the write-out counts.
  if (oneChanges_ > 0) oneChangeWriteBegan_ = true;
  CachedFile& db = *members.front().memory;
  StoreLog log;
  std::vector<ChangeToLog> changes;  // the bytes stay in the memory's pages until written
  std::vector<CachedFile*> files;
  for (const auto& [tag, file, memory] : members) {
    if (!files.empty() && !memory->HasKeptWrites()) continue;
    const int number = static_cast<int>(files.size());
    log.files.push_back(tag);
    // Nothing of the slice is on disk yet: the disk holds the state before it.
    log.headersBefore.push_back(ReadFingerprint(memory->Base()));
    memory->KeepWholeAfterCut();
    for (const auto& [offset, bytes] : memory->KeptRuns())
      changes.push_back({number, false, offset, bytes});
    // A file cut in the change ends where the memory ends: at the cut, or where the writes after
    // it (a refill) took it; the pages from the cut on are logged whole, so the stale bytes
    // between are all overwritten and the cut drops only what lay beyond.
    if (memory->KeptCut()) changes.push_back({number, true, memory->Size(), {}});
    files.push_back(memory);
  }
  // The log goes after the .DB as the slice leaves it: its blocks, and whatever lay beyond them
  // (bytes of a torn log, which readers ignore), where the cut returns it.
  log.reach = db.Size();
  const std::uint64_t onDisk = db.Base().Size();
  log.start = std::max(log.reach, onDisk);
  const std::vector<std::uint8_t> encoded = EncodeStoreLog(log, changes);
  changes.clear();
  try {
    db.Base().WriteAt(log.start, encoded);
    // A power cut keeps any part of what the disk was not made to hold: the log is held before a
    // block it covers changes, and every block before the log goes.
    db.Base().Sync();
    for (CachedFile* file : files) file->WriteBack();
    // A file the change cuts short is cut once its header says so; the .DB by the log's cut.
    for (CachedFile* file : files) {
      if (file != &db && file->KeptCut()) file->CutBase(file->Size());
    }
    for (CachedFile* file : files) file->Base().Sync();
    db.CutBase(log.reach);
    SetOnDisk(covered);
  } catch (...) {
    // Nothing of the slice is written again from memory: a second log would go after this one,
    // and a second failure would leave this one unfound at the file's end. Where this log reached
    // the disk whole, the next change completes it; where not, the disk holds the state before.
    Drop();
    throw;
  }
}

void BatchState::Drop() {
  if (oneChanges_ > 0 && HasDeferred()) oneChangeLost_ = true;
  Trust(false);
  headersStale_ = true;
  if (!lostAfter_) lostAfter_ = changes_.onDisk;
}

void BatchState::SetOnDisk(std::uint64_t count) {
  changes_.onDisk = lostAfter_ ? std::min(count, *lostAfter_) : count;
}

WriteThrough::WriteThrough(const FamilyFiles& files) {
  for (const auto& [tag, file, memory] : files.Members()) {
    if (memory->Deferring()) {
      memory->Defer(false);
      resume_.push_back(memory);
    }
  }
}

WriteThrough::~WriteThrough() {
  for (CachedFile* memory : resume_) memory->Defer(true);
}

}  // namespace paradox
