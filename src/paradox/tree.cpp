#include "paradox/tree.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "paradox/blocks.h"
#include "paradox/byte_order.h"
#include "paradox/errors.h"
#include "paradox/field_codec.h"
#include "paradox/file_limits.h"
#include "paradox/key_order.h"

namespace paradox {
std::size_t TreeKeySize(const Header& tree) {
  const std::size_t rs = tree.recordSize;
  if (rs <= kTreeEntryTail) {
    throw FormatError(tree.label, "index entries of " + std::to_string(rs) + " bytes hold no key");
  }
  return rs - kTreeEntryTail;
}

TreeLink ParseTreeEntry(const Header& tree, std::uint16_t block, int entryNumber,
                        std::span<const std::uint8_t> entry) {
  const auto tail = entry.last(kTreeEntryTail);
  const std::int64_t child = GetFeInt(tail.first(2));
  const std::int64_t count = GetFeInt(tail.subspan(2, 2));
  if (child < 1 || child > 65535 || count < 0) {
    throw FormatError(tree.label, "damaged index block " + std::to_string(block) + ": entry " +
                                      std::to_string(entryNumber) + " points to block " +
                                      std::to_string(child) + " with " + std::to_string(count) +
                                      " records");
  }
  return {static_cast<std::uint16_t>(child), static_cast<std::int32_t>(count)};
}

void SetTreeEntryKey(std::span<std::uint8_t> entry, std::span<const std::uint8_t> key) {
  const std::size_t width = entry.size() - kTreeEntryTail;
  std::copy_n(key.begin(), std::min(width, key.size()), entry.begin());
}

void SetTreeEntryCount(std::span<std::uint8_t> entry, std::int64_t count) {
  PutFeInt(entry.last(kTreeEntryTail).subspan(2, 2), std::min<std::int64_t>(count, kMaxTreeCount));
}

void PutTreeEntry(std::span<std::uint8_t> entry, std::span<const std::uint8_t> key,
                  std::int64_t child, std::int64_t count) {
  SetTreeEntryKey(entry, key);
  const auto tail = entry.last(kTreeEntryTail);
  PutFeInt(tail.first(2), child);
  SetTreeEntryCount(entry, count);
  PutFeInt(tail.last(2), 0);
}

std::vector<TreeEntry> ReadTreeBlock(File& file, const Header& tree, std::uint16_t block) {
  const DataBlock data = ReadBlock(file, tree, block);
  const std::size_t keySize = static_cast<std::size_t>(tree.recordSize) - kTreeEntryTail;
  std::vector<TreeEntry> entries;
  entries.reserve(static_cast<std::size_t>(data.records));
  for (int i = 0; i < data.records; ++i) {
    const auto rec = data.Record(i, tree.recordSize);
    const TreeLink link = ParseTreeEntry(tree, block, i + 1, rec);
    entries.push_back(
        {std::vector<std::uint8_t>(rec.begin(), rec.begin() + static_cast<std::ptrdiff_t>(keySize)),
         link.child, link.count});
  }
  return entries;
}

namespace {

// Blocks of the tree last searched by TreeFind (at most kKeptTreeBlocks, so memory stays bounded
// whatever the table's size), kept while its header is unchanged. Outside a batch they spare a
// read of every upper level per lookup (docs/decisions.md).
constexpr std::size_t kKeptTreeBlocks = 512;
struct KeptBlocks {
  const File* tree = nullptr;
  std::vector<std::uint8_t> fixed;
  std::map<std::uint16_t, std::vector<std::uint8_t>> blocks;
};
thread_local KeptBlocks keptBlocks;

// The kept blocks of `tree`, forgotten when they were another tree's, its header changed, or
// `forget` asks for the disk.
KeptBlocks& KeptFor(const File& file, const Header& tree, bool forget) {
  const auto fixed = std::span<const std::uint8_t>(tree.raw).first(
      std::min<std::size_t>(tree.raw.size(), offsets::kCommonEnd));
  if (forget || keptBlocks.tree != &file ||
      !std::equal(fixed.begin(), fixed.end(), keptBlocks.fixed.begin(), keptBlocks.fixed.end())) {
    keptBlocks.tree = &file;
    keptBlocks.fixed.assign(fixed.begin(), fixed.end());
    keptBlocks.blocks.clear();
  }
  return keptBlocks;
}

// The one descent. At each level the block is searched by halves for the last entry, from the
// second on, that `goesPast` (given an entry's key) passes; the first entry when none is. With
// `path` every block of the way is kept for the caller; with `kept` blocks are taken from it and
// added to it.
template <typename GoesPast>
std::uint16_t Descend(File& file, const Header& tree, std::uint16_t targetBlocks, GoesPast goesPast,
                      std::vector<TreeStep>* path, KeptBlocks* kept = nullptr) {
  if (tree.numRecords == 0 || tree.indexRoot == 0) return 0;
  const std::size_t rs = tree.recordSize;
  const std::size_t keySize = TreeKeySize(tree);
  // A descent runs for every lookup: its blocks are searched where the file keeps them in memory,
  // or read into one buffer reused from lookup to lookup, never copied entry by entry.
  thread_local std::vector<std::uint8_t> buffer;
  std::uint16_t node = tree.indexRoot;
  for (int level = tree.indexLevels; level >= 1; --level) {
    if (node == 0 || node > tree.fileBlocks) {
      throw FormatError(tree.label, "block " + std::to_string(node) + " is outside the file's " +
                                        std::to_string(tree.fileBlocks) + " blocks");
    }
    const std::vector<std::uint8_t>* keptBlock = nullptr;
    if (kept != nullptr) {
      const auto found = kept->blocks.find(node);
      if (found != kept->blocks.end()) keptBlock = &found->second;
    }
    const auto bytes = keptBlock != nullptr ? std::span<const std::uint8_t>(*keptBlock)
                                            : BlockBytes(file, tree, node, buffer);
    if (kept != nullptr && keptBlock == nullptr && kept->blocks.size() < kKeptTreeBlocks) {
      kept->blocks.emplace(node, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    }
    // A block of no records cannot be cut short past its header: an empty one is still refused as
    // empty.
    const int count = ParseWholeBlock(tree, node, bytes).records;
    if (count <= 0)
      throw FormatError(tree.label, "index block " + std::to_string(node) + " is empty");
    auto entry = [&](int i) {
      return bytes.subspan(kBlockHeaderSize + static_cast<std::size_t>(i) * rs, rs);
    };
    int low = 1, high = count;
    while (low < high) {
      const int mid = low + (high - low) / 2;
      if (goesPast(entry(mid).first(keySize)))
        low = mid + 1;
      else
        high = mid;
    }
    const std::uint16_t child = ParseTreeEntry(tree, node, low, entry(low - 1)).child;
    const std::uint16_t limit = level > 1 ? tree.fileBlocks : targetBlocks;
    if (child > limit) {
      throw FormatError(tree.label, "index block " + std::to_string(node) + " points to block " +
                                        std::to_string(child) + ", outside its file");
    }
    if (path != nullptr) {
      std::vector<std::uint8_t> whole(static_cast<std::size_t>(tree.blockSize), 0);
      std::copy(bytes.begin(), bytes.end(), whole.begin());
      path->push_back({node, std::move(whole), low - 1});
    }
    node = child;
  }
  return node;
}

int ComparePrefix(std::span<const std::uint8_t> key, std::span<const std::uint8_t> probe) {
  const std::size_t n = std::min(key.size(), probe.size());
  return n == 0 ? 0 : std::memcmp(key.data(), probe.data(), n);
}

}  // namespace

std::uint16_t TreeSearch(File& file, const Header& tree, std::span<const std::uint8_t> probe,
                         std::uint16_t targetBlocks) {
  return Descend(
      file, tree, targetBlocks,
      [&](std::span<const std::uint8_t> key) { return ComparePrefix(key, probe) < 0; }, nullptr);
}

std::uint16_t TreeFind(File& file, const Header& tree, std::span<const std::uint8_t> key,
                       std::uint16_t targetBlocks, bool fromDisk) {
  if (tree.numRecords == 0 || tree.indexRoot == 0) return 0;
  return Descend(
      file, tree, targetBlocks,
      [&](std::span<const std::uint8_t> entry) { return ComparePrefix(entry, key) <= 0; }, nullptr,
      &KeptFor(file, tree, fromDisk));
}

std::vector<TreeStep> TreePath(File& file, const Header& tree, const Ordering& ordering,
                               std::span<const std::uint8_t> key, std::uint16_t targetBlocks) {
  std::vector<TreeStep> path;
  Descend(
      file, tree, targetBlocks,
      [&](std::span<const std::uint8_t> entry) { return CompareKeys(ordering, entry, key) <= 0; },
      &path);
  return path;
}

namespace {

struct Collector {
  File& file;
  const Header& tree;
  std::uint16_t targetBlocks;
  std::vector<std::string>& problems;
  std::vector<bool> seen;
  std::vector<TreeEntry> leaves;
  std::int64_t entries = 0;

  void Problem(const std::string& what) { problems.push_back(tree.label + ": " + what); }

  // Returns the records below `block` and its first key (empty when unreadable).
  std::int64_t Visit(std::uint16_t block, int level, std::vector<std::uint8_t>& firstKey) {
    if (block == 0 || block > tree.fileBlocks) {
      Problem("index block " + std::to_string(block) + " is outside the file");
      return 0;
    }
    if (seen[block]) {
      Problem("index block " + std::to_string(block) + " is reached twice");
      return 0;
    }
    seen[block] = true;
    std::vector<TreeEntry> list;
    try {
      list = ReadTreeBlock(file, tree, block);
    } catch (const Error& e) {
      problems.push_back(e.what());
      return 0;
    }
    entries += static_cast<std::int64_t>(list.size());
    if (list.empty()) {
      Problem("index block " + std::to_string(block) + " is empty");
      return 0;
    }
    firstKey = list.front().key;
    std::int64_t total = 0;
    for (std::size_t i = 0; i < list.size(); ++i) {
      const TreeEntry& e = list[i];
      if (i > 0 && ComparePrefix(list[i - 1].key, e.key) >= 0 && list[i - 1].key != e.key) {
        Problem("index block " + std::to_string(block) + " has keys out of order at entry " +
                std::to_string(i + 1));
      }
      if (level == 1) {
        if (e.child > targetBlocks) {
          Problem("index block " + std::to_string(block) + " points to block " +
                  std::to_string(e.child) + ", outside the indexed file");
        }
        leaves.push_back(e);
        total += e.count;
        continue;
      }
      std::vector<std::uint8_t> childKey;
      const std::int64_t below = Visit(e.child, level - 1, childKey);
      const bool saturated = e.count == kMaxTreeCount && below > kMaxTreeCount;
      if (below != e.count && !saturated) {
        Problem("index block " + std::to_string(block) + " entry " + std::to_string(i + 1) +
                " counts " + std::to_string(e.count) + " records but " + std::to_string(below) +
                " lie below it");
      }
      if (!childKey.empty() && childKey != e.key) {
        Problem("index block " + std::to_string(block) + " entry " + std::to_string(i + 1) +
                " does not carry the first key of block " + std::to_string(e.child));
      }
      total += saturated ? below : e.count;
    }
    return total;
  }
};

}  // namespace

std::vector<TreeEntry> CollectLeaves(File& file, const Header& tree, std::uint16_t targetBlocks,
                                     std::vector<std::string>& problems) {
  Collector c{file, tree, targetBlocks, problems, std::vector<bool>(tree.fileBlocks + 1u), {}, 0};
  if (tree.numRecords == 0) return {};
  std::vector<std::uint8_t> firstKey;
  c.Visit(tree.indexRoot, tree.indexLevels, firstKey);
  if (c.entries != tree.numRecords) {
    c.Problem("the header counts " + std::to_string(tree.numRecords) + " index entries but " +
              std::to_string(c.entries) + " were found");
  }
  return std::move(c.leaves);
}

void WriteTree(File& tree, Header& treeHeader, const std::vector<TreeEntry>& leaves) {
  const std::size_t fill = TreeBlockFill(treeHeader);
  // Callers plan for this before they write anything (their data files first); here it guards
  // the tree itself, whose blocks are written before its header.
  RefuseBeyondLimits(treeHeader, TreeBlocksFor(treeHeader, leaves.size()), 0, "the index");

  // Entries point at their keys in `leaves`: an upper entry carries its child's first key.
  struct Entry {
    const std::vector<std::uint8_t>* key;
    std::int64_t child;  // leaves: data block; upper levels: index of the block on the level below
    std::int64_t count;
  };
  std::vector<std::vector<Entry>> levels;  // bottom-up; each level cut into blocks of `fill`
  levels.emplace_back();
  levels.back().reserve(leaves.size());
  for (const auto& leaf : leaves) levels.back().push_back({&leaf.key, leaf.child, leaf.count});
  std::int64_t entries = static_cast<std::int64_t>(leaves.size());
  while (!leaves.empty() && levels.back().size() > fill) {
    const std::vector<Entry>& below = levels.back();
    std::vector<Entry> up;
    for (std::size_t i = 0; i < below.size(); i += fill) {
      std::int64_t sum = 0;
      for (std::size_t j = i; j < std::min(below.size(), i + fill); ++j) sum += below[j].count;
      up.push_back({below[i].key, static_cast<std::int64_t>(i / fill), sum});
    }
    entries += static_cast<std::int64_t>(up.size());
    levels.push_back(std::move(up));
    if (levels.size() > 255) throw RefusedError(treeHeader.label, "index too deep");
  }
  if (leaves.empty()) levels.clear();

  // Root first, then each lower level left to right, all linked in one chain in that order.
  std::vector<std::size_t> firstNumber(levels.size());
  std::size_t next = 1;
  for (std::size_t l = levels.size(); l-- > 0;) {
    firstNumber[l] = next;
    next += (levels[l].size() + fill - 1) / fill;
  }
  const auto total = static_cast<std::uint16_t>(next - 1);

  const std::uint16_t oldBlocks = treeHeader.fileBlocks;
  const std::uint64_t oldSize = tree.Size();
  std::vector<std::uint8_t> block(static_cast<std::size_t>(treeHeader.blockSize));
  std::vector<std::uint8_t> old(block.size());
  auto build = [&](std::size_t l, std::size_t b) {
    const auto number = static_cast<std::uint16_t>(firstNumber[l] + b);
    std::fill(block.begin(), block.end(), 0);
    const std::size_t from = b * fill;
    const std::size_t to = std::min(levels[l].size(), from + fill);
    SetBlockHeader(block, number == total ? 0 : static_cast<std::uint16_t>(number + 1),
                   static_cast<std::uint16_t>(number - 1), static_cast<int>(to - from),
                   treeHeader.recordSize);
    const std::size_t entrySize = treeHeader.recordSize;
    for (std::size_t i = from; i < to; ++i) {
      const Entry& e = levels[l][i];
      const std::int64_t child =
          l == 0 ? e.child : static_cast<std::int64_t>(firstNumber[l - 1]) + e.child;
      PutTreeEntry(std::span<std::uint8_t>(block).subspan(kBlockHeaderSize + (i - from) * entrySize,
                                                          entrySize),
                   *e.key, child, e.count);
    }
    return number;
  };
  auto blocksOf = [&](std::size_t l) { return (levels[l].size() + fill - 1) / fill; };

  // Blocks beyond the file's end first, then a header that counts them, so that no block written
  // later links past the blocks the header counts; the blocks in place after that.
  bool grew = false;
  for (std::size_t l = levels.size(); l-- > 0;) {
    for (std::size_t b = 0; b < blocksOf(l); ++b) {
      if (firstNumber[l] + b <= oldBlocks) continue;
      tree.WriteAt(treeHeader.BlockOffset(build(l, b)), block);
      grew = true;
    }
  }
  if (grew) {
    Header grown = treeHeader;
    grown.fileBlocks = total;
    grown.maxBlocks = std::max(treeHeader.maxBlocks, total);
    WriteHeaderCounters(tree, grown);
  }
  for (std::size_t l = levels.size(); l-- > 0;) {
    for (std::size_t b = 0; b < blocksOf(l); ++b) {
      if (firstNumber[l] + b > oldBlocks) continue;
      const std::uint16_t number = build(l, b);
      // Unchanged blocks are not rewritten: a store then touches only the path to its leaf, which
      // keeps the moments a crash could catch the tree half-written few.
      if (tree.ReadSome(treeHeader.BlockOffset(number), old) == old.size() && old == block)
        continue;
      tree.WriteAt(treeHeader.BlockOffset(number), block);
    }
  }
  treeHeader.numRecords = static_cast<std::int32_t>(entries);
  treeHeader.fileBlocks = total;
  treeHeader.blocksInUse = total;
  treeHeader.maxBlocks = total;
  treeHeader.firstBlock = total == 0 ? 0 : 1;
  treeHeader.lastBlock = total;
  treeHeader.indexRoot = total == 0 ? 0 : 1;
  treeHeader.indexLevels = static_cast<std::uint8_t>(levels.size());
  WriteHeaderCounters(tree, treeHeader);
  const std::uint64_t size =
      treeHeader.headerSize +
      std::uint64_t{total} * static_cast<std::uint64_t>(treeHeader.blockSize);
  if (oldSize > size) tree.Truncate(size);
}

}  // namespace paradox
