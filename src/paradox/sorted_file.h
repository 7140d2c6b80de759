#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "paradox/header.h"
#include "paradox/key_order.h"
#include "paradox/os_file.h"
#include "paradox/tree.h"

// Writing side of the data blocks: a store into a sorted data file (.DB of a keyed table, or an X
// file) planned and applied with its B-tree (.PX, or the Y file; descents and rewrites in tree.h),
// an append to an unkeyed table, an emptying, and the header patches that go with them.
//
// Write order of every change, so that a process killed between two writes leaves each file
// readable (every link points at a block that exists and holds what the link promises):
//   1. a new block is written, complete, beyond the blocks the header counts;
//   2. existing blocks are rewritten in chain order (the block that gains the link to the new one
//      first, the back link of its old successor after);
//   3. the file's header last, in one write of its fixed part.
// A tree is rewritten whole after its data file: blocks first, header last. See docs/durability.md.
namespace paradox {

struct PlannedWrite {
  std::uint64_t offset = 0;
  std::vector<std::uint8_t> bytes;
};

// An insert worked out from what is on disk, before anything is written: every check that can
// refuse it has passed once a plan exists, so a store refused for one file never leaves another
// file changed.
struct InsertPlan {
  std::vector<PlannedWrite> writes;      // in the order they must reach the file
  bool firstIsNewBlock = false;          // writes[0] is a block beyond those the header counts
  HeaderCounts counts;                   // the data file's header counters after the insert
  bool fullTree = false;                 // the tree is rewritten whole from `leaves`...
  std::vector<TreeEntry> leaves;         // the tree's leaves after the insert
  std::vector<PlannedWrite> treeWrites;  // ...or only these blocks of its path change
  std::uint16_t block = 0;               // where the new record lands
  std::size_t recordWrite = 0;           // the write holding the new record, and where in it
  std::size_t recordOffset = 0;
  // Records a split moved to another block (whole records), and that block.
  std::vector<std::vector<std::uint8_t>> moved;
  std::uint16_t movedTo = 0;
};

// RefusedError (the text `duplicateMessage` gives) for a key already stored; FormatError when
// the tree and the data file disagree. `header` and `treeHeader` must be fresh from disk.
InsertPlan PlanInsert(File& data, const Header& header, File& tree, const Header& treeHeader,
                      const Ordering& ordering, std::span<const std::uint8_t> record,
                      const std::function<std::string()>& duplicateMessage);

// Changes bytes of the planned new record (an X record's block hint, known once the table's own
// insert is planned).
void PatchPlannedRecord(InsertPlan& plan, std::size_t offset, std::span<const std::uint8_t> bytes);

// Writes a plan: blocks, then the data file's header, then the tree (whole, or its changed path).
void ApplyInsert(File& data, Header& header, File& tree, Header& treeHeader,
                 const InsertPlan& plan);

// Appends to an unkeyed table's last block (a new block when it is full). Returns the block.
std::uint16_t AppendRecord(File& data, Header& header, std::span<const std::uint8_t> record);

// Makes a data file or a tree empty: header first, then the file cut to its header.
void EmptyFile(File& file, Header& header);

}  // namespace paradox
