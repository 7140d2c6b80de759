#include "paradox/hold.h"

#include <algorithm>
#include <thread>
#include <utility>
#include <vector>

#include "paradox/cached_file.h"
#include "paradox/errors.h"
#include "paradox/family.h"
#include "paradox/sharing.h"
#include "paradox/store_log.h"

namespace paradox {

class DeferredRecordLock final : public RecordLock {
 public:
  DeferredRecordLock(Family& family, std::span<const std::uint8_t> identity)
      : family_(family), identity_(identity.begin(), identity.end()) {
    family_.hold.deferred.push_back(this);
  }
  ~DeferredRecordLock() override { std::erase(family_.hold.deferred, this); }

  // RecordLockedError or FileError when the region cannot be taken.
  void TakeForReal() { real_ = LockRecordRegion(*family_.db, identity_); }

 private:
  Family& family_;
  std::vector<std::uint8_t> identity_;
  std::unique_ptr<RecordLock> real_;
};

namespace {

void Trust(Family& family, bool on) {
  for (CachedFile* file : family.caches) file->Trust(on);
}

void Taken(Family& family, bool exclusive) {
  family.hold.held = true;
  family.hold.exclusive = exclusive;
  family.hold.since = std::chrono::steady_clock::now();
  Trust(family, true);
}

bool SliceOver(const Family& family) {
  // Writing out what the slice kept back is part of the slice: another workstation waits for it.
  const auto writeBack = family.hold.writeBackPerPage * static_cast<long>(DeferredPages(family));
  return std::chrono::steady_clock::now() - family.hold.since + std::min<std::chrono::nanoseconds>(writeBack, kHoldSlice / 2) >=
         kHoldSlice;
}

// Lets the region go for long enough that a process waiting for it takes it.
void Pause(Family& family) {
  ReleaseHold(family);
  std::this_thread::sleep_for(kHoldPause);
}

}  // namespace

void HoldForRead(Family& family) {
  ReportLostWrites(family);
  if (family.hold.batches == 0) return;
  if (family.hold.held) {
    if (!SliceOver(family)) return;
    Pause(family);
  }
  if (family.db->TryLock(kWriteLockOffset, 1, LockType::Shared)) Taken(family, false);
}

void WaitForReadHold(Family& family) {
  if (family.hold.held) return;
  TakeWriteRegion(*family.db, LockType::Shared);
  Taken(family, false);
}

bool HoldForWrite(Family& family) {
  ReportLostWrites(family);
  if (family.hold.batches == 0) return false;
  if (family.hold.held) {
    if (family.hold.exclusive && !SliceOver(family)) return true;
    // A shared hold is let go before the exclusive one is asked for: Windows cannot convert a
    // lock, and a process may change the family in between, so nothing read is kept either.
    if (SliceOver(family)) {
      Pause(family);
    } else {
      ReleaseHold(family);
    }
  }
  TakeWriteRegion(*family.db, LockType::Exclusive);
  Taken(family, true);
  // Our own record locks on this open are not another open's (and where the system reports them
  // anyway, as Windows does, the hold is simply not settled).
  family.hold.recordLocksSettled =
      !family.hold.deferNoMore && !family.db->LockedElsewhere(kRecordLockBase, kRecordLockSpan);
  for (CachedFile* file : family.caches) file->Defer(true);
  return true;
}

void ReleaseHold(Family& family) {
  if (!family.hold.held) return;
  for (DeferredRecordLock* lock : family.hold.deferred) {
    try {
      lock->TakeForReal();
    } catch (const Error&) {
      // Nobody else could have taken it under our region; if it happened all the same, every
      // later rewrite of this family tests its record's region again, as outside a batch.
      family.hold.deferNoMore = true;
    }
  }
  family.hold.deferred.clear();
  family.hold.recordLocksSettled = false;
  // Written while nobody else may read: another process sees the slice's changes all or none.
  std::exception_ptr failure;
  try {
    const std::size_t pages = DeferredPages(family);
    const auto start = std::chrono::steady_clock::now();
    FlushDeferred(family);
    if (pages > 0) family.hold.writeBackPerPage = (std::chrono::steady_clock::now() - start) / static_cast<long>(pages);
  } catch (...) {
    // What was kept is lost with the memory below; the log, if it reached the disk, is
    // completed by the next writer.
    failure = std::current_exception();
  }
  // Forget first: nothing may be read from memory once another process may write.
  Trust(family, false);
  family.hold.held = false;
  try {
    family.db->Unlock(kWriteLockOffset, 1);
  } catch (const Error&) {
    // Closing the file releases it anyway.
  }
  if (failure) std::rethrow_exception(failure);
}

void ReleaseHoldQuietly(Family& family) noexcept {
  try {
    ReleaseHold(family);
  } catch (...) {
    if (!family.hold.lostWrites) family.hold.lostWrites = std::current_exception();
  }
}

void ReportLostWrites(Family& family) {
  if (!family.hold.lostWrites) return;
  std::exception_ptr lost = std::exchange(family.hold.lostWrites, nullptr);
  std::rethrow_exception(lost);
}

bool RecordLocksSettled(const Family& family) {
  return family.hold.held && family.hold.exclusive && family.hold.recordLocksSettled;
}

std::unique_ptr<RecordLock> DeferRecordLock(Family& family, std::span<const std::uint8_t> identity) {
  return std::make_unique<DeferredRecordLock>(family, identity);
}

}  // namespace paradox
