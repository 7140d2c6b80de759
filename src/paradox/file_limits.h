#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "paradox/header.h"

// How far a file of a family may grow: the largest block number, block count and record count the
// format can hold in every place our writer stores them (docs/paradox-format.md, "Limits a writer
// keeps"). Every write that adds blocks or records asks here before it writes anything, so a table
// never holds a number that it, pxlib or the original engine would read back as another.
namespace paradox {

// Tree entries name their child block, and X entries of a keyed table the data block that holds
// their record, in a field-encoded short: the block a tree or a hint points at, and every block of
// a tree, is at most 32767. A 32768th block would be read back as block -32768.
inline constexpr std::uint16_t kMaxIndexedBlock = 32767;

// Header 0x0A, 0x0C, 0x0E, 0x10 and the links of the chain are u16.
inline constexpr std::uint16_t kMaxChainBlock = 65535;

// Header 0x06 is an s32.
inline constexpr std::int64_t kMaxRecords = 0x7FFFFFFF;

// The highest block `header`'s file may hold: kMaxIndexedBlock for a file a tree points into (a
// keyed .DB, an X file) and for a tree; kMaxChainBlock for an unkeyed .DB, which nothing indexes
// that we write.
std::uint16_t LastAddressableBlock(const Header& header);

// TableFullError naming the file when it would need `blocks` blocks or hold `records` records
// past those limits. `what` names what is refused ("the record", "12 records").
void RefuseBeyondLimits(const Header& header, std::uint64_t blocks, std::int64_t records,
                        const std::string& what);

// Blocks a tree (`treeHeader`'s file) needs over `leaves` leaf entries, as WriteTree lays it out.
// RefusedError naming the file when its blocks hold fewer than two entries.
std::uint64_t TreeBlocksFor(const Header& treeHeader, std::size_t leaves);

// Entries a tree block is filled with when a tree is written whole: the original engine's index
// builder leaves one entry free in every block that holds three or more.
std::size_t TreeBlockFill(const Header& treeHeader);

}  // namespace paradox
