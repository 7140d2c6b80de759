#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

#include "paradox/access.h"
#include "paradox/os_file.h"

// How open tables share their files. Every open of a table holds a lock on its .DB: shared for
// ordinary use, exclusive for sole use (exclusive open, emptying). Record locks sit in their own
// region of the same .DB, so holding one never stops another process from opening the table.
// Only the .DB carries locks; the other files of the family follow it.
namespace paradox {

// Where the table-level lock and the record locks live, as offsets in the .DB file: far beyond
// any data a Paradox file can hold (at most 65 535 blocks of 32 KiB, under 2^31 bytes), so they
// never block reading or writing real bytes, not even on Windows where byte-range locks are
// mandatory.
inline constexpr std::uint64_t kTableLockOffset = std::uint64_t{1} << 40;
inline constexpr std::uint64_t kWriteLockOffset = kTableLockOffset - 1;
inline constexpr std::uint64_t kRecordLockBase = kTableLockOffset + 1;
inline constexpr std::uint64_t kRecordLockSpan = std::uint64_t{1} << 32;

// SoleWriter is Shared for our locks, with every file opened so that no other program may write
// it meanwhile (Windows share modes; POSIX has none).
enum class TableUse { Shared, SoleWriter, Sole };

// Opens the .DB of a table and takes its table lock. Sole use also opens with a Windows share
// mode that keeps every other handle out (the original engine's included). TableInUseError naming
// the file when the lock or the share mode is refused; FileError when the file cannot be opened.
std::unique_ptr<File> OpenTableFile(const std::filesystem::path& dbPath, OpenMode mode,
                                    TableUse use);

// Opens another file of a family whose .DB was opened with OpenTableFile under the same use.
std::unique_ptr<File> OpenFamilyFile(const std::filesystem::path& path, OpenMode mode,
                                     TableUse use);

// The lock region of a record: the same identity bytes give the same region in every process.
// Keyed tables use the encoded key, unkeyed ones the whole record.
std::uint64_t RecordLockOffset(std::span<const std::uint8_t> identity);

// Locks one record's region on `db` until destroyed. The lock does not own the File; it must not
// outlive it. RecordLockedError naming the file when another open holds the region.
std::unique_ptr<RecordLock> LockRecordRegion(File& db, std::span<const std::uint8_t> identity);

// True when another open holds the record's region (the region is left as it was).
bool RecordLockedElsewhere(File& db, std::span<const std::uint8_t> identity);

// Takes the write lock's region of a .DB (exclusive for a change, shared while reading what a
// change would move), waiting a short while for a writer that is busy, then refusing with
// TableInUseError naming the file. The guards below and batches (batch.h) use it.
void TakeWriteRegion(File& db, LockType type);

// Keeps other writers of the same table out for the duration of one change (a store, a rewrite),
// so two processes never interleave their block writes. Waits a short while for a writer that is
// busy, then refuses with TableInUseError naming the file.
class WriteGuard {
 public:
  explicit WriteGuard(File& db);
  ~WriteGuard();
  WriteGuard(const WriteGuard&) = delete;
  WriteGuard& operator=(const WriteGuard&) = delete;

 private:
  File& db_;
};

// Holds the write lock's region shared while a reader reads a header and the blocks it depends
// on, so that it never meets a change half-written by a live writer. Waits like WriteGuard.
class ReadGuard {
 public:
  explicit ReadGuard(File& db);
  ~ReadGuard();
  ReadGuard(const ReadGuard&) = delete;
  ReadGuard& operator=(const ReadGuard&) = delete;

  void Release();
  void Take();

 private:
  File& db_;
  bool held_ = false;
};

}  // namespace paradox
