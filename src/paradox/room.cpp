#include "paradox/room.h"

#include <algorithm>
#include <string>
#include <vector>

#include "paradox/errors.h"
#include "paradox/family.h"
#include "paradox/file_limits.h"
#include "paradox/key_order.h"
#include "paradox/store_log_format.h"

namespace paradox {
namespace {

std::uint64_t BlockBytes(const Header& header, std::uint64_t blocks) {
  return blocks * static_cast<std::uint64_t>(header.blockSize);
}

// The memory of a file is laid out by blocks, or in 4 KiB pages before that: a kept write is one
// change per page at most, since runs closer than a change's framing are joined (cached_file.h).
std::uint64_t PagesAtMost(const Header& header, std::uint64_t blocks) {
  return 2 + blocks + (header.headerSize + BlockBytes(header, blocks)) / 4096;
}

// A sorted file and the tree over it, as stores leave them.
struct Grown {
  std::uint64_t bytes = 0;  // beyond the headers
  std::uint64_t pages = 0;
  std::uint64_t headers = 0;
  std::size_t files = 0;
};

void AddSorted(Grown& grown, const Header& data, const Header* tree, std::uint64_t blocks) {
  grown.bytes += BlockBytes(data, blocks);
  grown.pages += PagesAtMost(data, blocks);
  grown.headers += data.headerSize;
  ++grown.files;
  if (tree == nullptr) return;
  // The tree is written whole from the data file's blocks each time a block is added (WriteTree).
  const std::uint64_t treeBlocks = TreeBlocksFor(*tree, static_cast<std::size_t>(blocks));
  grown.bytes += BlockBytes(*tree, treeBlocks);
  grown.pages += PagesAtMost(*tree, treeBlocks);
  grown.headers += tree->headerSize;
  ++grown.files;
}

int CapacityOf(const Header& header) {
  if (header.recordSize == 0 || header.BlockCapacity() <= 0)
    throw FormatError(header.label, "a record does not fit a block");
  return header.BlockCapacity();
}

std::uint64_t BlocksNow(const Header& header) { return BlockBytes(header, header.fileBlocks); }

}  // namespace

std::uint64_t StoredBlocksAtMost(int capacity, std::uint64_t records) {
  if (records == 0) return 0;
  const auto half = (static_cast<std::uint64_t>(std::max(capacity, 1)) + 1) / 2;
  return (records - 1) / half + 1;
}

std::uint64_t StoredBlocks(const Ordering& ordering, int capacity,
                           std::span<const RecordBytes> records) {
  const auto full = static_cast<std::size_t>(std::max(capacity, 1));
  const auto width = static_cast<std::size_t>(ordering.width);
  using Key = std::span<const std::uint8_t>;
  // The keys of each block, in key order, and the blocks in chain order: what a descent finds.
  std::vector<std::vector<Key>> blocks;
  for (const RecordBytes& record : records) {
    if (record.size() < width) continue;
    const Key key(record.data(), width);
    try {
      if (blocks.empty()) {
        blocks.push_back({key});
        continue;
      }
      // The last block whose first key is not above the new one, the first when none is.
      auto block = std::upper_bound(blocks.begin(), blocks.end(), key,
                                    [&](Key k, const std::vector<Key>& b) {
                                      return CompareKeys(ordering, k, b.front()) < 0;
                                    });
      if (block != blocks.begin()) --block;
      auto at = std::lower_bound(block->begin(), block->end(), key,
                                 [&](Key a, Key b) { return CompareKeys(ordering, a, b) < 0; });
      if (at != block->end() && CompareKeys(ordering, *at, key) == 0) continue;
      if (block->size() < full) {
        block->insert(at, key);
        continue;
      }
      const bool append = block + 1 == blocks.end() && at == block->end();
      block->insert(at, key);
      const std::size_t stay = append ? block->size() - 1 : block->size() / 2;
      std::vector<Key> second(block->begin() + static_cast<std::ptrdiff_t>(stay), block->end());
      block->resize(stay);
      blocks.insert(block + 1, std::move(second));
    } catch (const ValueRefusedError&) {
      // A key the sort order cannot place: the store refuses it.
    }
  }
  return blocks.size();
}

RefillRoom RoomToRefill(const Family& family, std::span<const RecordBytes> records) {
  const Header& db = family.dbHeader;
  const auto count = static_cast<std::uint64_t>(records.size());
  Grown grown;
  const bool keyed = db.kind == FileKind::KeyedData && family.pxHeader;
  std::uint64_t dbBlocks = 0;
  if (keyed && db.keyFields == 1) {
    dbBlocks = StoredBlocks(KeyOrdering(db, db.keyFields, db.label), CapacityOf(db), records);
  } else if (keyed) {
    dbBlocks = StoredBlocksAtMost(CapacityOf(db), count);
  } else {
    // Appended: every block full but the last.
    dbBlocks = (count + static_cast<std::uint64_t>(CapacityOf(db)) - 1) /
               static_cast<std::uint64_t>(CapacityOf(db));
  }
  AddSorted(grown, db, keyed ? &*family.pxHeader : nullptr, dbBlocks);
  RefillRoom room;
  std::size_t files = 1;
  std::uint64_t headers = db.headerSize;
  room.freed = BlocksNow(db);
  if (family.pxHeader) {
    room.freed += BlocksNow(*family.pxHeader);
    headers += family.pxHeader->headerSize;
    ++files;
  }
  for (const SecondaryIndex& index : family.indexes) {
    room.freed += BlocksNow(index.xHeader);
    headers += index.xHeader.headerSize;
    ++files;
    if (index.yHeader) {
      room.freed += BlocksNow(*index.yHeader);
      headers += index.yHeader->headerSize;
      ++files;
    }
    if (index.def.maintained) {
      AddSorted(grown, index.xHeader, index.yHeader ? &*index.yHeader : nullptr,
                StoredBlocksAtMost(CapacityOf(index.xHeader), count));
    }
  }
  // Every header whole and a cut per file, in one log at the end of the .DB as it is now.
  room.emptying = StoreLogSizeAtMost(files, 2 * files, headers);
  // A slice logs at most every byte of the files it changes, once, beside the blocks: at worst
  // the whole refill is one slice, and its log lies beyond the last block.
  room.filled = grown.bytes;
  room.refill =
      grown.bytes + StoreLogSizeAtMost(grown.files, grown.pages, grown.bytes + grown.headers);
  return room;
}

std::uint64_t RoomToRewrite(const Family& family, std::span<const int> fields) {
  const Header& db = family.dbHeader;
  if (fields.empty() || db.numRecords <= 0) return 0;
  std::size_t from = db.recordSize;
  std::size_t to = 0;
  for (const int field : fields) {
    const auto at = static_cast<std::size_t>(field);
    if (field < 0 || at + 1 >= family.fieldOffsets.size()) {
      throw Error(db.label, "no field " + std::to_string(field + 1));
    }
    from = std::min(from, family.fieldOffsets[at]);
    to = std::max(to, family.fieldOffsets[at + 1]);
  }
  const auto records = static_cast<std::uint64_t>(db.numRecords);
  // A record's changed bytes lie between its first and last rewritten field; a run joins the next
  // record's across a gap shorter than a change's framing (32 bytes), which it then carries too.
  const std::uint64_t byRecords =
      StoreLogSizeAtMost(1, records + 1, records * (to - from + 32) + db.headerSize);
  const std::uint64_t byFile =
      StoreLogSizeAtMost(1, PagesAtMost(db, db.fileBlocks), db.headerSize + BlocksNow(db));
  return std::min(byRecords, byFile);
}

}  // namespace paradox
