#include "paradox/sorted_file.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "paradox/blocks.h"
#include "paradox/byte_order.h"
#include "paradox/errors.h"
#include "paradox/field_codec.h"
#include "paradox/file_limits.h"

namespace paradox {
namespace {

std::vector<std::uint8_t> BlankBlock(const Header& header) {
  return std::vector<std::uint8_t>(static_cast<std::size_t>(header.blockSize), 0);
}

// A block as it will be written: the bytes read (padded to the block size, so bytes after the
// live records stay as the original engine left them), with new records and links.
std::vector<std::uint8_t> FullBlock(const Header& header, const DataBlock& read) {
  std::vector<std::uint8_t> out = BlankBlock(header);
  std::copy(read.bytes.begin(), read.bytes.end(), out.begin());
  return out;
}

void PutRecords(std::vector<std::uint8_t>& block,
                const std::vector<std::vector<std::uint8_t>>& records) {
  std::size_t at = kBlockHeaderSize;
  for (const auto& r : records) {
    std::copy(r.begin(), r.end(), block.begin() + static_cast<std::ptrdiff_t>(at));
    at += r.size();
  }
}

void WriteBlock(File& file, const Header& header, std::uint16_t number,
                const std::vector<std::uint8_t>& bytes) {
  file.WriteAt(header.BlockOffset(number), bytes);
}

// The number of a block added after the file's last, once the format is known to address it.
std::uint16_t NewBlockNumber(const Header& header, const HeaderCounts& counts) {
  RefuseBeyondLimits(header, std::uint64_t{counts.fileBlocks} + 1, counts.numRecords, "the record");
  return static_cast<std::uint16_t>(counts.fileBlocks + 1);
}
std::uint16_t NewBlockNumber(const Header& header) {
  return NewBlockNumber(header, CountsOf(header));
}

void CountNewBlock(HeaderCounts& counts, std::uint16_t number) {
  counts.fileBlocks = number;
  counts.blocksInUse = static_cast<std::uint16_t>(counts.blocksInUse + 1);
  counts.maxBlocks = std::max(counts.maxBlocks, counts.fileBlocks);
}
void CountNewBlock(Header& header, std::uint16_t number) {
  HeaderCounts counts = CountsOf(header);
  CountNewBlock(counts, number);
  SetCounts(header, counts);
}

}  // namespace

InsertPlan PlanInsert(File& data, const Header& header, File& tree, const Header& treeHeader,
                      const Ordering& ordering, std::span<const std::uint8_t> record,
                      const std::function<std::string()>& duplicateMessage) {
  const int rs = header.recordSize;
  const int capacity = header.BlockCapacity();
  InsertPlan plan;
  // Only the counters change: the rest of the header (its raw bytes, its fields) is not copied.
  plan.counts = CountsOf(header);
  std::vector<TreeEntry>& leaves = plan.leaves;
  HeaderCounts& counts = plan.counts;
  const std::vector<std::uint8_t> key(record.begin(), record.begin() + ordering.width);
  auto place = [&](std::uint16_t block, std::size_t writeIndex, int slot) {
    plan.block = block;
    plan.recordWrite = writeIndex;
    plan.recordOffset =
        kBlockHeaderSize + static_cast<std::size_t>(slot) * static_cast<std::size_t>(rs);
  };

  if (treeHeader.numRecords == 0) {
    if (header.numRecords != 0 || header.firstBlock != 0) {
      throw FormatError(treeHeader.label, "the index is empty but " + header.label +
                                              " holds records (nothing was written)");
    }
    const std::uint16_t number = NewBlockNumber(header, counts);
    std::vector<std::uint8_t> block = BlankBlock(header);
    SetBlockHeader(block, 0, 0, 1, rs);
    std::copy(record.begin(), record.end(), block.begin() + kBlockHeaderSize);
    plan.writes.push_back({header.BlockOffset(number), std::move(block)});
    plan.firstIsNewBlock = true;
    place(number, 0, 0);
    CountNewBlock(counts, number);
    counts.firstBlock = counts.lastBlock = number;
    counts.numRecords = 1;
    leaves.push_back({key, number, 1});
    plan.fullTree = true;
    return plan;
  }

  // Down the tree: at each level the last entry whose key is not above the new one (the first
  // entry when the new key is the smallest). The blocks of the path are kept: a store that needs
  // no new block only changes counts (and maybe the first key) along it.
  const std::size_t treeRs = treeHeader.recordSize;
  std::vector<TreeStep> path;
  try {
    path = TreePath(tree, treeHeader, ordering, key, header.fileBlocks);
  } catch (const FormatError& e) {
    throw FormatError(
        Stated(messages::Id::EngineDamaged, std::string(e.what()) + " (nothing was written)"));
  }
  if (path.empty())
    throw FormatError(treeHeader.label,
                      "the index counts entries but has no root (nothing was written)");
  const auto entryAt = [&](TreeStep& step) {
    return std::span<std::uint8_t>(step.bytes)
        .subspan(kBlockHeaderSize + static_cast<std::size_t>(step.chosen) * treeRs, treeRs);
  };
  // The descent has checked the entry it took at every level.
  const TreeLink leafLink =
      ParseTreeEntry(treeHeader, path.back().block, path.back().chosen + 1, entryAt(path.back()));
  const std::uint16_t node = leafLink.child;
  const std::int64_t leafCount = leafLink.count;

  DataBlock read = ReadBlock(data, header, node);
  if (read.records != leafCount) {
    throw FormatError(treeHeader.label,
                      "the index counts " + std::to_string(leafCount) + " records in block " +
                          std::to_string(read.number) + " of " + header.label + ", which holds " +
                          std::to_string(read.records) + " (nothing was written)");
  }
  // First record above the new key, by binary search over the block's sorted records.
  int low = 0, high = read.records;
  while (low < high) {
    const int mid = (low + high) / 2;
    const int c = CompareKeys(
        ordering, read.Record(mid, rs).first(static_cast<std::size_t>(ordering.width)), key);
    if (c == 0)
      throw ValueRefusedError(Stated(messages::Id::EngineValueRefused, duplicateMessage()));
    if (c < 0)
      low = mid + 1;
    else
      high = mid;
  }
  const int position = low;
  RefuseBeyondLimits(header, 0, std::int64_t{counts.numRecords} + 1, "the record");
  counts.numRecords += 1;

  if (read.records < capacity) {
    // The block read becomes the block written (padded as FullBlock pads it): a store that fits
    // copies no block.
    std::vector<std::uint8_t> block = std::move(read.bytes);
    block.resize(static_cast<std::size_t>(header.blockSize), 0);
    const std::size_t at =
        kBlockHeaderSize + static_cast<std::size_t>(position) * static_cast<std::size_t>(rs);
    const std::size_t live =
        kBlockHeaderSize + static_cast<std::size_t>(read.records) * static_cast<std::size_t>(rs);
    std::copy_backward(
        block.begin() + static_cast<std::ptrdiff_t>(at),
        block.begin() + static_cast<std::ptrdiff_t>(live),
        block.begin() + static_cast<std::ptrdiff_t>(live + static_cast<std::size_t>(rs)));
    std::copy(record.begin(), record.end(), block.begin() + static_cast<std::ptrdiff_t>(at));
    SetBlockHeader(block, read.next, read.prev, read.records + 1, rs);
    plan.writes.push_back({header.BlockOffset(read.number), std::move(block)});
    place(read.number, 0, position);
    // Counts grow by one along the path; a new smallest key becomes the first key of every block
    // it now begins.
    bool newFirst = position == 0;
    for (std::size_t l = path.size(); l-- > 0;) {
      const auto entry = entryAt(path[l]);
      // Upper-level counts saturate at the largest short (docs/paradox-format.md).
      SetTreeEntryCount(
          entry, ParseTreeEntry(treeHeader, path[l].block, path[l].chosen + 1, entry).count + 1);
      if (newFirst) SetTreeEntryKey(entry, key);
      newFirst = newFirst && path[l].chosen == 0;
      plan.treeWrites.push_back({treeHeader.BlockOffset(path[l].block), std::move(path[l].bytes)});
    }
    return plan;
  }

  // A new block: the tree is rebuilt from its leaves.
  std::vector<std::string> problems;
  leaves = CollectLeaves(tree, treeHeader, header.fileBlocks, problems);
  if (!problems.empty())
    throw FormatError(
        Stated(messages::Id::EngineDamaged, problems.front() + " (nothing was written)"));
  plan.fullTree = true;
  const auto found = std::find_if(leaves.begin(), leaves.end(),
                                  [&](const TreeEntry& e) { return e.child == read.number; });
  if (found == leaves.end()) {
    throw FormatError(treeHeader.label, "no index entry for block " + std::to_string(read.number) +
                                            " (nothing was written)");
  }
  const std::size_t leaf = static_cast<std::size_t>(found - leaves.begin());

  std::vector<std::vector<std::uint8_t>> records;
  records.reserve(static_cast<std::size_t>(read.records) + 1);
  for (int i = 0; i < read.records; ++i) {
    const auto r = read.Record(i, rs);
    records.emplace_back(r.begin(), r.end());
  }
  records.insert(records.begin() + position,
                 std::vector<std::uint8_t>(record.begin(), record.end()));

  // Full. At the end of the last block the new record opens a block of its own, as the original
  // engine does when records arrive in key order; anywhere else the block splits in half.
  const std::uint16_t number = NewBlockNumber(header, counts);
  // The tree is rewritten after the data file: it must be known to fit before either is written.
  RefuseBeyondLimits(treeHeader, TreeBlocksFor(treeHeader, leaves.size() + 1), 0,
                     "the record's index entry");
  const bool append = read.next == 0 && position == read.records;
  const std::size_t stay = append ? records.size() - 1 : records.size() / 2;
  std::vector<std::vector<std::uint8_t>> first(records.begin(),
                                               records.begin() + static_cast<std::ptrdiff_t>(stay));
  std::vector<std::vector<std::uint8_t>> second(records.begin() + static_cast<std::ptrdiff_t>(stay),
                                                records.end());

  std::vector<std::uint8_t> fresh = BlankBlock(header);
  SetBlockHeader(fresh, read.next, read.number, static_cast<int>(second.size()), rs);
  PutRecords(fresh, second);
  plan.writes.push_back({header.BlockOffset(number), std::move(fresh)});
  plan.firstIsNewBlock = true;

  std::vector<std::uint8_t> old = FullBlock(header, read);
  SetBlockHeader(old, number, read.prev, static_cast<int>(first.size()), rs);
  PutRecords(old, first);
  plan.writes.push_back({header.BlockOffset(read.number), std::move(old)});
  if (read.next != 0) {
    std::vector<std::uint8_t> prev(2);
    PutU16(prev.data(), number);
    plan.writes.push_back({header.BlockOffset(read.next) + 2, std::move(prev)});
  }
  if (static_cast<std::size_t>(position) < stay) {
    place(read.number, 1, position);
  } else {
    place(number, 0, position - static_cast<int>(stay));
  }
  CountNewBlock(counts, number);
  if (read.next == 0) counts.lastBlock = number;

  leaves[leaf].count = static_cast<std::int32_t>(first.size());
  leaves[leaf].key.assign(first.front().begin(), first.front().begin() + ordering.width);
  leaves.insert(leaves.begin() + static_cast<std::ptrdiff_t>(leaf) + 1,
                TreeEntry{std::vector<std::uint8_t>(second.front().begin(),
                                                    second.front().begin() + ordering.width),
                          number, static_cast<std::int32_t>(second.size())});
  plan.movedTo = number;
  for (std::size_t i = 0; i < second.size(); ++i) {
    if (!(plan.block == number && stay + i == static_cast<std::size_t>(position)))
      plan.moved.push_back(second[i]);
  }
  return plan;
}

void PatchPlannedRecord(InsertPlan& plan, std::size_t offset, std::span<const std::uint8_t> bytes) {
  auto& target = plan.writes[plan.recordWrite].bytes;
  std::copy(bytes.begin(), bytes.end(),
            target.begin() + static_cast<std::ptrdiff_t>(plan.recordOffset + offset));
}

void ApplyInsert(File& data, Header& header, File& tree, Header& treeHeader,
                 const InsertPlan& plan) {
  std::size_t next = 0;
  if (plan.firstIsNewBlock) {
    // The new block first, then a header that counts it (still unlinked, so nothing reads it),
    // so that no link written later can point past the blocks the header counts.
    data.WriteAt(plan.writes[0].offset, plan.writes[0].bytes);
    HeaderCounts grown = CountsOf(header);
    grown.fileBlocks = plan.counts.fileBlocks;
    grown.maxBlocks = plan.counts.maxBlocks;
    WriteHeaderCounters(data, header, grown);
    next = 1;
  }
  for (; next < plan.writes.size(); ++next)
    data.WriteAt(plan.writes[next].offset, plan.writes[next].bytes);
  SetCounts(header, plan.counts);
  WriteHeaderCounters(data, header);
  if (plan.fullTree) {
    WriteTree(tree, treeHeader, plan.leaves);
  } else {
    for (const auto& w : plan.treeWrites) tree.WriteAt(w.offset, w.bytes);
  }
}

std::uint16_t AppendRecord(File& data, Header& header, std::span<const std::uint8_t> record) {
  const int rs = header.recordSize;
  RefuseBeyondLimits(header, 0, std::int64_t{header.numRecords} + 1, "the record");
  if (header.lastBlock != 0) {
    const DataBlock read = ReadBlock(data, header, header.lastBlock);
    if (read.next != 0) {
      throw FormatError(header.label, "the last block " + std::to_string(read.number) +
                                          " links onwards (nothing was written)");
    }
    if (read.records < header.BlockCapacity()) {
      std::vector<std::uint8_t> block = FullBlock(header, read);
      SetBlockHeader(block, 0, read.prev, read.records + 1, rs);
      std::copy(
          record.begin(), record.end(),
          block.begin() + static_cast<std::ptrdiff_t>(kBlockHeaderSize +
                                                      static_cast<std::size_t>(read.records * rs)));
      WriteBlock(data, header, read.number, block);
      header.numRecords += 1;
      WriteHeaderCounters(data, header);
      return read.number;
    }
  }
  const std::uint16_t number = NewBlockNumber(header);
  std::vector<std::uint8_t> block = BlankBlock(header);
  SetBlockHeader(block, 0, header.lastBlock, 1, rs);
  std::copy(record.begin(), record.end(), block.begin() + kBlockHeaderSize);
  WriteBlock(data, header, number, block);
  {
    HeaderCounts grown = CountsOf(header);
    grown.fileBlocks = number;
    grown.maxBlocks = std::max(header.maxBlocks, number);
    WriteHeaderCounters(data, header, grown);
  }
  if (header.lastBlock != 0) {
    std::uint8_t next[2];
    PutU16(next, number);
    data.WriteAt(header.BlockOffset(header.lastBlock), next);
  } else {
    header.firstBlock = number;
  }
  CountNewBlock(header, number);
  header.lastBlock = number;
  header.numRecords += 1;
  WriteHeaderCounters(data, header);
  return number;
}

void EmptyFile(File& file, Header& header) {
  SetCounts(header, HeaderCounts{});
  if (IsTreeKind(header.kind)) {
    header.indexRoot = 0;
    header.indexLevels = 0;
  }
  header.firstFreeBlock = 0;
  PutU16(header.raw.data() + offsets::kFirstFreeBlock, 0);
  WriteHeaderCounters(file, header);
  file.Truncate(header.headerSize);
}

}  // namespace paradox
