#pragma once

#include <cstdint>
#include <functional>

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
// For a change that cuts files (an emptying), which a batch's memory does not keep: a store is
// kept and written as a slice's change (BatchState::KeepChange and CommitAlone in batch.h), with
// the slice's one log. Within a batch, whatever the slice kept is written out first, under its own
// log.
void WriteAsOneStore(Family& family, const std::function<void()>& work);

}  // namespace paradox
