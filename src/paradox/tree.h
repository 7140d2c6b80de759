#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "paradox/file.h"
#include "paradox/header.h"

// B-trees of .PX and .Ynn/.YGn files: blocks of entries `key | block | count | reserved`, the three
// trailing shorts in field encoding. Leaf entries point at blocks of the indexed file (the .DB or
// the X file) with their record counts; upper entries at tree blocks with the records below.
namespace paradox {

// The largest count an entry can hold. An upper-level entry above more records holds this value
// (saturated): readers take it as "this many or more" and count the records below themselves.
inline constexpr std::int32_t kMaxTreeCount = 32767;

struct TreeEntry {
  std::vector<std::uint8_t> key;
  std::uint16_t child = 0;
  std::int32_t count = 0;
};

// Entries of one tree block. FormatError naming the file when the block is damaged.
std::vector<TreeEntry> ReadTreeBlock(File& file, const Header& tree, std::uint16_t block);

// Descends from the root to the leaf entry for `probe` (compared on its first probe.size() bytes)
// and returns the indexed file's block to start searching in: the block of the last leaf entry
// whose key is less than the probe, or the first leaf's block when none is. 0 for an empty tree.
// `targetBlocks` is the indexed file's block count, for validation.
std::uint16_t TreeSearch(File& file, const Header& tree, std::span<const std::uint8_t> probe,
                         std::uint16_t targetBlocks);

// The leaf entries in tree order, with the upper levels checked on the way (counts add up, each
// entry's key is its child's first key, depth matches the header). Problems are appended to
// `problems` (as lines naming the file); the leaves found are returned.
std::vector<TreeEntry> CollectLeaves(File& file, const Header& tree, std::uint16_t targetBlocks,
                                     std::vector<std::string>& problems);

}  // namespace paradox
