#include "paradox/hold.h"

#include <thread>

#include "paradox/cached_file.h"
#include "paradox/errors.h"
#include "paradox/family.h"
#include "paradox/sharing.h"
#include "paradox/store_log.h"

namespace paradox {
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
  return std::chrono::steady_clock::now() - family.hold.since >= kHoldSlice;
}

// Lets the region go for long enough that a process waiting for it takes it.
void Pause(Family& family) {
  ReleaseHold(family);
  std::this_thread::sleep_for(kHoldPause);
}

}  // namespace

void HoldForRead(Family& family) {
  if (family.hold.batches == 0) return;
  if (family.hold.held) {
    if (!SliceOver(family)) return;
    Pause(family);
  }
  if (family.db->TryLock(kWriteLockOffset, 1, LockType::Shared)) Taken(family, false);
}

bool HoldForWrite(Family& family) {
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
  return true;
}

void ReleaseHold(Family& family) {
  if (!family.hold.held) return;
  try {
    CutSpentLog(family);
  } catch (const Error&) {
    // Left in place, the log is one whose changes are all applied: the next writer completes it
    // again (the same bytes) or, when the files moved on, finds it stale and cuts it.
  }
  // Forget first: nothing may be read from memory once another process may write.
  Trust(family, false);
  family.hold.held = false;
  try {
    family.db->Unlock(kWriteLockOffset, 1);
  } catch (const Error&) {
    // Closing the file releases it anyway.
  }
}

}  // namespace paradox
