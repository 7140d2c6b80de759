#include "paradox/sharing.h"

#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "paradox/errors.h"

namespace paradox {
namespace {

// Regions this process holds through RecordLock objects, per File: a probe through the same File
// would succeed and then drop the caller's own lock, so held regions are never probed.
std::mutex heldMutex;
std::multiset<std::pair<const File*, std::uint64_t>> held;

bool HeldHere(const File& db, std::uint64_t offset) {
  std::lock_guard guard(heldMutex);
  return held.count({&db, offset}) != 0;
}

class RegionLock final : public RecordLock {
 public:
  RegionLock(File& db, std::uint64_t offset) : db_(db), offset_(offset) {
    std::lock_guard guard(heldMutex);
    held.insert({&db_, offset_});
  }
  ~RegionLock() override {
    {
      std::lock_guard guard(heldMutex);
      held.erase(held.find({&db_, offset_}));
      if (held.count({&db_, offset_}) != 0) return;
    }
    try {
      db_.Unlock(offset_, 1);
    } catch (const Error&) {
      // Closing the file releases the region anyway; a destructor has nobody to tell.
    }
  }

 private:
  File& db_;
  std::uint64_t offset_;
};

ShareMode ShareModeOf(TableUse use) {
  switch (use) {
    case TableUse::Sole:
      return ShareMode::Sole;
    case TableUse::SoleWriter:
      return ShareMode::ReadersOnly;
    case TableUse::Shared:
      break;
  }
  return ShareMode::Shared;
}

}  // namespace

std::unique_ptr<File> OpenTableFile(const std::filesystem::path& dbPath, OpenMode mode,
                                    TableUse use) {
  auto file = OpenFile(dbPath, mode, ShareModeOf(use));
  if (use == TableUse::Sole && !file->Writable()) {
    // POSIX locks a range exclusively only through a descriptor open for writing. A table we may
    // only read is taken for sole use when nobody else has it open, under a shared lock: another
    // open may then still come, but nothing is ever written through ours, and keeping writers'
    // changes apart is what sole use is for.
    if (!file->TryLock(kTableLockOffset, 1, LockType::Shared) ||
        file->LockedElsewhere(kTableLockOffset, 1)) {
      throw TableInUseError(dbPath.string(), "the table is open elsewhere; sole use refused");
    }
    return file;
  }
  const LockType type = use == TableUse::Sole ? LockType::Exclusive : LockType::Shared;
  if (!file->TryLock(kTableLockOffset, 1, type)) {
    if (use == TableUse::Sole) {
      throw TableInUseError(dbPath.string(), "the table is open elsewhere; sole use refused");
    }
    throw TableInUseError(dbPath.string(), "the table is in sole use elsewhere");
  }
  return file;
}

std::unique_ptr<File> OpenFamilyFile(const std::filesystem::path& path, OpenMode mode,
                                     TableUse use) {
  return OpenFile(path, mode, ShareModeOf(use));
}

std::uint64_t RecordLockOffset(std::span<const std::uint8_t> identity) {
  // FNV-1a: stable across processes, builds and platforms, which std::hash is not.
  std::uint64_t hash = 14695981039346656037ull;
  for (const std::uint8_t byte : identity) {
    hash ^= byte;
    hash *= 1099511628211ull;
  }
  return kRecordLockBase + hash % kRecordLockSpan;
}

std::unique_ptr<RecordLock> LockRecordRegion(File& db, std::span<const std::uint8_t> identity) {
  const std::uint64_t offset = RecordLockOffset(identity);
  if (!db.TryLock(offset, 1, LockType::Exclusive)) {
    throw RecordLockedError(db.Path().string(), "the record is locked by another user");
  }
  return std::make_unique<RegionLock>(db, offset);
}

bool RecordLockedElsewhere(File& db, std::span<const std::uint8_t> identity) {
  const std::uint64_t offset = RecordLockOffset(identity);
  if (HeldHere(db, offset)) return false;
  return db.LockedElsewhere(offset, 1);
}

void TakeWriteRegion(File& db, LockType type) {
  // A store takes milliseconds; two seconds covers a busy writer on a slow share.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (!db.TryLock(kWriteLockOffset, 1, type)) {
    if (std::chrono::steady_clock::now() > deadline) {
      throw TableInUseError(db.Path().string(), "the table is being changed by another user");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

WriteGuard::WriteGuard(File& db) : db_(db) { TakeWriteRegion(db_, LockType::Exclusive); }

WriteGuard::~WriteGuard() {
  try {
    db_.Unlock(kWriteLockOffset, 1);
  } catch (const Error&) {
    // Closing the file releases it anyway.
  }
}

ReadGuard::ReadGuard(File& db) : db_(db) { Take(); }

ReadGuard::~ReadGuard() { Release(); }

void ReadGuard::Take() {
  if (held_) return;
  TakeWriteRegion(db_, LockType::Shared);
  held_ = true;
}

void ReadGuard::Release() {
  if (!held_) return;
  held_ = false;
  try {
    db_.Unlock(kWriteLockOffset, 1);
  } catch (const Error&) {
    // Closing the file releases it anyway.
  }
}

}  // namespace paradox
