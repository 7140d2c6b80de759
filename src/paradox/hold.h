#pragma once

#include <chrono>

// Many calls in a row on one table (a refill, a walk that rewrites every record) would each take
// and give back the table's write lock region and read the same headers and blocks again, as
// another process may have changed them in between. Within a batch the family keeps the region
// between calls instead: shared while it only reads, exclusive once it writes. While it is held no
// other process of ours can change the family, so what was read may be kept in memory
// (cached_file.h). After a slice the region is given up for a moment, so that other processes'
// stores and opens, which wait for it, get their turn. Details and limits: docs/sharing.md.
namespace paradox {

struct Family;

struct Hold {
  int batches = 0;  // open Batch scopes
  bool held = false;
  bool exclusive = false;
  std::chrono::steady_clock::time_point since;
};

// How long the region is kept at a time, and how long it is then left free. Processes waiting for
// it try again every 2 ms, plus a round trip when the folder is on a network share, so the pause
// is several of their intervals. Every pause also empties the memory, so slices are not short.
inline constexpr std::chrono::milliseconds kHoldSlice{500};
inline constexpr std::chrono::milliseconds kHoldPause{10};

// At the start of a reading call: within a batch, keeps the region held (taking it shared when it
// is free; when a writer has it, this call reads from the disk as usual).
void HoldForRead(Family& family);

// Before a change: within a batch, holds the region exclusively (waiting for it as a store does)
// and returns true; the caller then takes no lock of its own. False outside a batch.
bool HoldForWrite(Family& family);

// Gives the region up and forgets what was read under it.
void ReleaseHold(Family& family);

}  // namespace paradox
