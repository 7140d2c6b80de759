#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <span>
#include <vector>

// Many calls in a row on one table (a refill, a walk that rewrites every record) would each take
// and give back the table's write lock region and read the same headers and blocks again, as
// another process may have changed them in between. Within a batch the family keeps the region
// between calls instead: shared while it only reads, exclusive once it writes. While it is held no
// other process of ours can change the family, so what was read may be kept in memory
// (cached_file.h). After a slice the region is given up for a moment, so that other processes'
// stores and opens, which wait for it, get their turn. Details and limits: docs/sharing.md.
namespace paradox {

struct Family;
class RecordLock;
class DeferredRecordLock;

struct Hold {
  int batches = 0;  // open Batch scopes
  bool held = false;
  bool exclusive = false;
  std::chrono::steady_clock::time_point since;
  // Exclusive, and no other open held a record lock when it was taken. Processes of ours lock a
  // record only while they hold the region, so none can appear elsewhere until it is given up:
  // record locks are then kept in memory and taken for real when the region is given up.
  bool recordLocksSettled = false;
  bool deferNoMore = false;  // a kept lock could not be taken for real once: test every record
  std::vector<DeferredRecordLock*> deferred;
  // Changes kept back that could not be written when the hold ended outside any call (a batch
  // ended, a table closed): reported by the next call on the family.
  std::exception_ptr lostWrites;
  // A slice's changes were dropped after a failed write: the headers in memory may count blocks
  // that never reached the disk, so the next change looks for a leftover log whatever they say,
  // then reads the headers again.
  bool headersStale = false;
  // What writing out one block of kept changes took last time: the slice ends early enough that
  // writing them out still falls within it.
  std::chrono::nanoseconds writeBackPerPage{10'000};
};

// How long the region is kept at a time (writing out the slice's changes included), and how long
// it is then left free. Processes waiting for
// it try again every 2 ms, plus a round trip when the folder is on a network share, so the pause
// is several of their intervals. Every pause also empties the memory, so slices are not short.
inline constexpr std::chrono::milliseconds kHoldSlice{500};
inline constexpr std::chrono::milliseconds kHoldPause{10};

// Changes kept in memory during an exclusive hold are written out when they fill this much,
// before the slice ends: memory stays bounded whatever the table's size.
inline constexpr std::size_t kKeptWritesBound = std::size_t{16} << 20;

// A batch's memory of its .DB (the other files keep CachedFile::kMaxBytes): a walk in another
// order than the blocks' (by a secondary index) then reads most blocks once per slice.
inline constexpr std::size_t kBatchDbMemory = std::size_t{24} << 20;

// At the start of a reading call: within a batch, keeps the region held (taking it shared when it
// is free; when a writer has it, this call reads from the disk as usual).
void HoldForRead(Family& family);

// Within a batch whose region is not held (a writer had it when a reading call asked): waits for
// it as an opening does and holds it shared. TableInUseError when the writer keeps it too long.
void WaitForReadHold(Family& family);

// Before a change: within a batch, holds the region exclusively (waiting for it as a store does)
// and returns true; the caller then takes no lock of its own. False outside a batch.
bool HoldForWrite(Family& family);

// Gives the region up and forgets what was read under it. Record locks kept in memory are taken
// for real first, while nobody else can take them, and the changes kept back are written out.
// Throws when they cannot be (the region is given up all the same); ReleaseHoldQuietly keeps
// the failure for the next call on the family (for destructors).
void ReleaseHold(Family& family);
void ReleaseHoldQuietly(Family& family) noexcept;

// Throws what a quiet release could not report, once.
void ReportLostWrites(Family& family);

// True while record locks need no system call: see Hold::recordLocksSettled.
bool RecordLocksSettled(const Family& family);

// A record lock kept in memory; only while RecordLocksSettled. It must not outlive the family.
std::unique_ptr<RecordLock> DeferRecordLock(Family& family, std::span<const std::uint8_t> identity);

}  // namespace paradox
