#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "paradox/header.h"
#include "paradox/os_file.h"

// B-trees of .PX and .Ynn/.YGn files: blocks of entries `key | block | count | reserved`, the three
// trailing shorts in field encoding. Leaf entries point at blocks of the indexed file (the .DB or
// the X file) with their record counts; upper entries at tree blocks with the records below.
// Everything that walks or writes a tree is here: the descents (one loop, three rules for the
// entry taken), the collection of the leaves with their check, and the writing of a whole tree.
namespace paradox {

struct Ordering;

// The largest count an entry can hold. An upper-level entry above more records holds this value
// (saturated): readers take it as "this many or more" and count the records below themselves.
inline constexpr std::int32_t kMaxTreeCount = 32767;

struct TreeEntry {
  std::vector<std::uint8_t> key;
  std::uint16_t child = 0;
  std::int32_t count = 0;
};

// The bytes after an entry's key: child, count and a reserved short.
inline constexpr std::size_t kTreeEntryTail = 6;

// The key width of the tree's entries; FormatError naming the file when its entries hold no key.
std::size_t TreeKeySize(const Header& tree);

// The child and count of one entry (`entry` is the whole entry, key first), checked: FormatError
// naming the file, its block and the entry (1-based) when the child is no block number or the
// count is negative.
struct TreeLink {
  std::uint16_t child = 0;
  std::int32_t count = 0;
};
TreeLink ParseTreeEntry(const Header& tree, std::uint16_t block, int entryNumber,
                        std::span<const std::uint8_t> entry);

// Writes a whole entry: `key` (its first key-width bytes; a shorter key leaves the rest as it
// was), the child, the count (saturated at kMaxTreeCount), a zero reserved short.
void PutTreeEntry(std::span<std::uint8_t> entry, std::span<const std::uint8_t> key,
                  std::int64_t child, std::int64_t count);
// Changes one entry's key (as PutTreeEntry does) or its count (saturated) in place.
void SetTreeEntryKey(std::span<std::uint8_t> entry, std::span<const std::uint8_t> key);
void SetTreeEntryCount(std::span<std::uint8_t> entry, std::int64_t count);

// Entries of one tree block. FormatError naming the file when the block is damaged.
std::vector<TreeEntry> ReadTreeBlock(File& file, const Header& tree, std::uint16_t block);

// Descents from the root to a leaf entry: they return the indexed file's block that entry names,
// 0 for an empty tree. `targetBlocks` is the indexed file's block count, for validation.
// FormatError naming the tree file when a block is damaged or a link leaves its file.

// For reading from the first key not below `probe` (compared on its first probe.size() bytes): the
// last entry whose key is below the probe, or the first entry when none is.
std::uint16_t TreeSearch(File& file, const Header& tree, std::span<const std::uint8_t> probe,
                         std::uint16_t targetBlocks);

// For finding a stored key: the last entry whose key is not above `key` (compared on its first
// key.size() bytes), or the first entry when all are. The blocks of the last tree searched are
// kept while its header is unchanged; a block another process changed since can only send the
// search to a block where the key is missing, and the caller then asks again `fromDisk`.
std::uint16_t TreeFind(File& file, const Header& tree, std::span<const std::uint8_t> key,
                       std::uint16_t targetBlocks, bool fromDisk = false);

// One level of a descent: the tree block as read (padded to the block size, so that bytes after
// its live entries stay as found when it is written back) and the entry taken in it.
struct TreeStep {
  std::uint16_t block = 0;
  std::vector<std::uint8_t> bytes;
  int chosen = 0;
};

// For storing a key: TreeFind's descent under `ordering` (CompareKeys: a key it cannot place is
// refused), with every block of the path kept, root first. The tree must not be empty.
std::vector<TreeStep> TreePath(File& file, const Header& tree, const Ordering& ordering,
                               std::span<const std::uint8_t> key, std::uint16_t targetBlocks);

// The leaf entries in tree order, with the upper levels checked on the way (counts add up, each
// entry's key is its child's first key, depth matches the header). Problems are appended to
// `problems` (as lines naming the file); the leaves found are returned.
std::vector<TreeEntry> CollectLeaves(File& file, const Header& tree, std::uint16_t targetBlocks,
                                     std::vector<std::string>& problems);

// Rewrites a whole tree over `leaves` (one entry per data block, in chain order): blocks first,
// header last, file cut to the blocks it needs.
void WriteTree(File& tree, Header& treeHeader, const std::vector<TreeEntry>& leaves);

}  // namespace paradox
