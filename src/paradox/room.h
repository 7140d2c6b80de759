#pragma once

#include <cstdint>
#include <span>

#include "paradox/access.h"
#include "paradox/key_order.h"

// How much disk room a change of a family takes at most, worked out from its headers alone and
// before anything is written: so that a caller about to empty a table can know that the disk
// holds its refill, the store logs of every slice included (docs/durability.md), or refuse with
// nothing changed. Upper bounds from the engine's own rules (sorted_file.h, tree.h,
// store_log_format.h); what the file system adds on top (its allocation units, its own records)
// is the caller's margin.
namespace paradox {

struct Family;

struct RefillRoom {
  // The emptying's log, beyond the files as they are now.
  std::uint64_t emptying = 0;
  // What the emptying gives back: the blocks the headers count now.
  std::uint64_t freed = 0;
  // The most the family's files and a store log take beyond their headers at any moment while the
  // records are stored.
  std::uint64_t refill = 0;
  // The refilled files alone, beyond their headers, once the last log is cut.
  std::uint64_t filled = 0;
};

// The room to empty the family and store `records` (in that order, one by one, in a batch or not)
// into it. For a table keyed on one field the blocks of the .DB are worked out as the stores will
// lay them out (StoredBlocks); otherwise, and for every maintained secondary index, whose entries
// follow the indexed fields, at most as many as a store in no known order leaves
// (StoredBlocksAtMost). Only the .DB, its primary index and the maintained secondary indexes are
// counted: stores write nothing else (a BLOB field's .MB is not counted).
RefillRoom RoomToRefill(const Family& family, std::span<const RecordBytes> records);

// The most the store logs of a walk that rewrites `fields` (0-based) in every record take at
// the .DB's end at any moment. Rewrites change no block count, so the logs are all the room they
// need.
std::uint64_t RoomToRewrite(const Family& family, std::span<const int> fields);

// Blocks a sorted file holds at most, `capacity` records a block, after `records` stores into it
// empty, in any order: every block but the last holds at least the smaller half of a split.
std::uint64_t StoredBlocksAtMost(int capacity, std::uint64_t records);

// Blocks a keyed .DB holds after `records` are stored one by one into it empty, as the stores lay
// them out (sorted_file.h: a record above every other opens a block of its own when the last is
// full, anywhere else a full block splits in half). A record whose key equals one before, or that
// the sort order cannot place exactly, stores nothing, as the store refuses it.
std::uint64_t StoredBlocks(const Ordering& ordering, int capacity,
                           std::span<const RecordBytes> records);

}  // namespace paradox
