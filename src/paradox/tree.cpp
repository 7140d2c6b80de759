#include "paradox/tree.h"

#include <algorithm>
#include <cstring>

#include "paradox/blocks.h"
#include "paradox/byte_order.h"
#include "paradox/errors.h"
#include "paradox/field_codec.h"

namespace paradox {
namespace {

bool KeyLess(std::span<const std::uint8_t> key, std::span<const std::uint8_t> probe) {
  const std::size_t n = std::min(key.size(), probe.size());
  return std::memcmp(key.data(), probe.data(), n) < 0;
}

}  // namespace

std::vector<TreeEntry> ReadTreeBlock(File& file, const Header& tree, std::uint16_t block) {
  const DataBlock data = ReadBlock(file, tree, block);
  const std::size_t keySize = static_cast<std::size_t>(tree.recordSize) - 6;
  std::vector<TreeEntry> entries;
  entries.reserve(static_cast<std::size_t>(data.records));
  for (int i = 0; i < data.records; ++i) {
    const auto rec = data.Record(i, tree.recordSize);
    TreeEntry e;
    e.key.assign(rec.begin(), rec.begin() + static_cast<std::ptrdiff_t>(keySize));
    const std::int64_t child = GetFeInt(rec.subspan(keySize, 2));
    const std::int64_t count = GetFeInt(rec.subspan(keySize + 2, 2));
    if (child < 1 || child > 65535 || count < 0) {
      throw FormatError(tree.label + ": damaged index block " + std::to_string(block) + ": entry " +
                        std::to_string(i + 1) + " points to block " + std::to_string(child) +
                        " with " + std::to_string(count) + " records");
    }
    e.child = static_cast<std::uint16_t>(child);
    e.count = static_cast<std::int32_t>(count);
    entries.push_back(std::move(e));
  }
  return entries;
}

std::uint16_t TreeSearch(File& file, const Header& tree, std::span<const std::uint8_t> probe,
                         std::uint16_t targetBlocks) {
  if (tree.numRecords == 0 || tree.indexRoot == 0) return 0;
  // Searched in place in one reused buffer: a search runs for every lookup, and entries copied
  // out one by one cost more than the read.
  thread_local std::vector<std::uint8_t> buffer;
  const std::size_t rs = tree.recordSize;
  if (rs <= 6) throw FormatError(tree.label + ": index entries of " + std::to_string(rs) + " bytes hold no key");
  const std::size_t keySize = rs - 6;
  std::uint16_t node = tree.indexRoot;
  for (int level = tree.indexLevels; level >= 1; --level) {
    if (node == 0 || node > tree.fileBlocks) {
      throw FormatError(tree.label + ": block " + std::to_string(node) + " is outside the file's " +
                        std::to_string(tree.fileBlocks) + " blocks");
    }
    buffer.resize(static_cast<std::size_t>(tree.blockSize));
    const std::size_t got = file.ReadSome(tree.BlockOffset(node), buffer);
    if (got < kBlockHeaderSize) {
      throw FormatError(tree.label + ": damaged block " + std::to_string(node) + ": cut short by the end of the file");
    }
    const int count = RecordsInBlock(tree, node, GetS16(buffer.data() + 4));
    if (count <= 0) throw FormatError(tree.label + ": index block " + std::to_string(node) + " is empty");
    if (kBlockHeaderSize + static_cast<std::size_t>(count) * rs > got) {
      throw FormatError(tree.label + ": damaged block " + std::to_string(node) + ": records cut short by the end of the file");
    }
    auto entry = [&](int i) { return std::span<const std::uint8_t>(buffer).subspan(kBlockHeaderSize + static_cast<std::size_t>(i) * rs, rs); };
    // The last entry from the second on whose key is below the probe; the first when none is.
    int low = 1, high = count;
    while (low < high) {
      const int mid = low + (high - low) / 2;
      if (KeyLess(entry(mid).first(keySize), probe)) low = mid + 1;
      else high = mid;
    }
    const auto chosen = entry(low - 1);
    const std::int64_t child = GetFeInt(chosen.subspan(keySize, 2));
    const std::int64_t records = GetFeInt(chosen.subspan(keySize + 2, 2));
    if (child < 1 || child > 65535 || records < 0) {
      throw FormatError(tree.label + ": damaged index block " + std::to_string(node) + ": entry " +
                        std::to_string(low) + " points to block " + std::to_string(child) + " with " +
                        std::to_string(records) + " records");
    }
    const std::uint16_t limit = level > 1 ? tree.fileBlocks : targetBlocks;
    if (child > limit) {
      throw FormatError(tree.label + ": index block " + std::to_string(node) + " points to block " +
                        std::to_string(child) + ", outside its file");
    }
    if (level == 1) return static_cast<std::uint16_t>(child);
    node = static_cast<std::uint16_t>(child);
  }
  return 0;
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
      if (i > 0 && !KeyLess(list[i - 1].key, e.key) && list[i - 1].key != e.key) {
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

}  // namespace paradox
