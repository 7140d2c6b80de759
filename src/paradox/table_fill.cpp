/*
 * Bulk-loads an exclusively opened table whose files hold no records. Fill first settles
 * everything that can be known in memory: it checks the files, sorts the records by key, notes the
 * block each will land in, and builds and sorts the entries of each maintained index, which need
 * those block numbers. Only then does WriteBlocks lay out the data file and return one leaf per
 * block, from which WriteTree builds the primary index; each X and Y pair follows the same way.
 * The headers in the family are updated as their files are written, and the syncs come last.
 */
#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

#include "paradox/blocks.h"
#include "paradox/byte_order.h"
#include "paradox/errors.h"
#include "paradox/family.h"
#include "paradox/field_codec.h"
#include "paradox/file_limits.h"
#include "paradox/index_key.h"
#include "paradox/key_order.h"
#include "paradox/record_builder.h"
#include "paradox/table.h"
#include "paradox/tree.h"
#include "paradox/writability.h"
#include "paradox/writer.h"

// Filling a new, empty table in one pass: records sorted once, every block of the data file and of
// each X file written once, each tree built bottom-up from its leaves. Storing the same records one
// by one costs a search and a path rewrite per record, and splits leave blocks half full.
namespace paradox {
namespace {

// Blocks are gathered into writes of about this size: few system calls, bounded memory.
constexpr std::size_t kWriteChunk = 1 << 20;

// The block count is tested as well as the record count, because WriteBlocks numbers its blocks
// from 1 and would overwrite blocks that a header with no records still counts.
void RefuseFilled(const Header& h) {
  if (h.numRecords != 0 || h.fileBlocks != 0) {
    throw RefusedError(h.label,
                       "only an empty table can be filled in one pass; nothing was written");
  }
  CheckHeaderWritable(h);
}

// The order of `records` under `ordering`; RefusedError (`duplicate`) when two keys are equal.
std::vector<std::size_t> SortedOrder(const std::vector<RecordBytes>& records,
                                     const Ordering& ordering, const std::string& duplicate) {
  // Holds positions instead of moving records: order[k] is the input position of the record that
  // goes k-th. Keys C, A, B give {1, 2, 0}.
  std::vector<std::size_t> order(records.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return CompareKeys(ordering, records[a], records[b]) < 0;
  });
  // After the sort equal keys stand side by side, so comparing neighbours finds every duplicate.
  // Starting at 1 lets zero or one record through untouched.
  for (std::size_t i = 1; i < order.size(); ++i) {
    if (CompareKeys(ordering, records[order[i - 1]], records[order[i]]) == 0)
      throw RefusedError(Stated(messages::Id::EngineRefused, duplicate));
  }
  return order;
}

// Writes `records` (in the given order) as full blocks 1..n of an empty data or X file, then the
// header that counts them. Returns one leaf per block.
std::vector<TreeEntry> WriteBlocks(File& file, Header& header,
                                   const std::vector<RecordBytes>& records,
                                   const std::vector<std::size_t>& order, std::size_t keyWidth) {
  const auto rs = static_cast<std::size_t>(header.recordSize);
  const auto capacity = static_cast<std::size_t>(header.BlockCapacity());
  const auto blockSize = static_cast<std::size_t>(header.blockSize);
  if (capacity == 0) throw FormatError(header.label, "a record does not fit a block");
  // Rounded up: 25 records at 10 to a block take 3 blocks, holding 10, 10 and 5. No records give
  // no blocks, and then only the header is written.
  const std::size_t blocks = (order.size() + capacity - 1) / capacity;
  // The 16-bit block numbers and 32-bit record count below are plain casts, so the limits must be
  // checked before them.
  RefuseBeyondLimits(header, blocks, static_cast<std::int64_t>(order.size()),
                     std::to_string(order.size()) + " records");
  std::vector<TreeEntry> leaves;
  leaves.reserve(blocks);
  // At least one block per write, even if a block were larger than the chunk size; blocks of 4096
  // bytes go out 256 at a time.
  const std::size_t perChunk = std::max<std::size_t>(1, kWriteChunk / blockSize);
  std::vector<std::uint8_t> chunk;
  chunk.reserve(perChunk * blockSize);
  std::size_t chunkFirst = 1;
  for (std::size_t b = 0; b < blocks; ++b) {
    const auto number = static_cast<std::uint16_t>(b + 1);
    const std::size_t from = b * capacity;
    const std::size_t to = std::min(order.size(), from + capacity);
    const std::size_t at = chunk.size();
    // Zero-filled, so the space after the last record of a block holds no leftover bytes. The
    // reserve above already covers a full chunk.
    chunk.resize(at + blockSize, 0);
    std::uint8_t* block = chunk.data() + at;
    // Blocks are chained in file order with 0 at both ends: of three blocks, the second gets next
    // 3 and previous 1, the third next 0 and previous 2.
    SetBlockHeader(std::span<std::uint8_t>(block, blockSize),
                   b + 1 == blocks ? 0 : static_cast<std::uint16_t>(number + 1),
                   static_cast<std::uint16_t>(b), static_cast<int>(to - from),
                   static_cast<int>(rs));
    for (std::size_t i = from; i < to; ++i) {
      const RecordBytes& r = records[order[i]];
      std::copy(r.begin(), r.end(), block + kBlockHeaderSize + (i - from) * rs);
    }
    const RecordBytes& first = records[order[from]];
    // The leaf carries the block's first key, its number and its record count, as WriteTree
    // expects. An unkeyed table passes a width of 0, giving empty keys, and its leaves go unused.
    leaves.push_back({std::vector<std::uint8_t>(
                          first.begin(), first.begin() + static_cast<std::ptrdiff_t>(keyWidth)),
                      number, static_cast<std::int32_t>(to - from)});
    if (chunk.size() / blockSize == perChunk || b + 1 == blocks) {
      file.WriteAt(header.BlockOffset(static_cast<std::uint16_t>(chunkFirst)), chunk);
      // Block b + 1 was the last one written, so the next chunk starts at b + 2.
      chunkFirst = b + 2;
      chunk.clear();
    }
  }
  // Counted only once all blocks are written; until then the header in the file still describes an
  // empty one.
  header.numRecords = static_cast<std::int32_t>(order.size());
  header.fileBlocks = static_cast<std::uint16_t>(blocks);
  header.blocksInUse = static_cast<std::uint16_t>(blocks);
  header.maxBlocks = std::max(header.maxBlocks, static_cast<std::uint16_t>(blocks));
  header.firstBlock = blocks == 0 ? 0 : 1;
  header.lastBlock = static_cast<std::uint16_t>(blocks);
  WriteHeaderCounters(file, header);
  return leaves;
}

// TableFullError when `entries` records in `file`'s blocks, with `tree` over them, pass what
// the format can address.
void RefuseUnaddressable(const Header& file, const Header* tree, std::size_t entries) {
  const auto capacity = static_cast<std::size_t>(file.BlockCapacity());
  if (capacity == 0) throw FormatError(file.label, "a record does not fit a block");
  const std::size_t blocks = (entries + capacity - 1) / capacity;
  const std::string what = std::to_string(entries) + " records";
  RefuseBeyondLimits(file, blocks, static_cast<std::int64_t>(entries), what);
  // The tree holds one leaf per block, not per record: 1000 entries at 10 to a block need only 100
  // leaves.
  if (tree != nullptr)
    RefuseBeyondLimits(*tree, TreeBlocksFor(*tree, blocks), 0, "the index of " + what);
}

}  // namespace

void Table::Fill(const std::filesystem::path& folder, std::string_view fileName,
                 std::vector<RecordBytes> records) {
  auto family = OpenFamily(folder, fileName, Access::Exclusive);
  Family& f = *family;
  Header& db = f.dbHeader;
  if (f.readOnly) RefuseReadOnly(f, "filled");
  RefuseFilled(db);
  const bool keyed = db.kind == FileKind::KeyedData;
  if (keyed) {
    if (!f.px || !f.pxHeader) throw FormatError(db.label, "the primary index is missing");
    RefuseFilled(*f.pxHeader);
  } else if (!f.indexes.empty() || !f.unreadableIndexes.empty()) {
    throw RefusedError(db.label,
                       "filling an unkeyed table with secondary indexes is not supported");
  }
  std::vector<SecondaryIndex*> maintained;
  for (auto& index : f.indexes) {
    // Like a store, an index the original engine rebuilds on use is left as it is.
    if (!index.def.maintained) continue;
    RefuseFilled(index.xHeader);
    if (!index.y || !index.yHeader) {
      throw RefusedError(index.xHeader.label, "the index \"" + index.def.name +
                                                  "\" has no tree file; nothing was written");
    }
    RefuseFilled(*index.yHeader);
    if (index.def.descending) {
      throw RefusedError(index.xHeader.label, "filling a table with the descending index \"" +
                                                  index.def.name +
                                                  "\" is not supported; nothing was written");
    }
    maintained.push_back(&index);
  }
  RefuseUnreadableIndexes(f, true, "the table cannot be filled");

  const std::vector<std::size_t>& offsets = f.fieldOffsets;
  for (std::size_t i = 0; i < records.size(); ++i) {
    RecordBytes& record = records[i];
    // WriteBlocks copies each record whole into a slot of the header's record size, so it relies
    // on this check.
    CheckRecordSize(db, record.size(), "record " + std::to_string(i + 1));
    // Done before sorting and before index entries are built, so both work on the bytes that will
    // be stored.
    AssignAutoinc(db, offsets, record);
  }

  // Every order is worked out (and every refusal made) before the first write.
  std::vector<std::size_t> order(records.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  const auto keyWidth = static_cast<std::size_t>(f.keyBytes);
  if (keyed) {
    const Ordering ordering = KeyOrdering(db, db.keyFields, db.label);
    // A tree entry is the key plus 6 bytes: child block, count and a zero, two bytes each. A
    // 4-byte key therefore needs entries of 10.
    if (f.pxHeader->recordSize != ordering.width + 6) {
      throw FormatError(f.pxHeader->label,
                        "the index's key does not match the table's key (nothing was written)");
    }
    order = SortedOrder(
        records, ordering,
        db.label + ": two records have the same key (key violation); nothing was written");
  }
  RefuseUnaddressable(db, keyed ? &*f.pxHeader : nullptr, records.size());
  for (SecondaryIndex* index : maintained)
    RefuseUnaddressable(index->xHeader, &*index->yHeader, records.size());
  // Cannot be zero here: RefuseUnaddressable has already thrown in that case.
  const std::size_t capacity = static_cast<std::size_t>(db.BlockCapacity());

  // Where each record will land, for the block hints of the X entries.
  std::vector<std::uint16_t> blockOf(records.size());
  // With two records to a block, the order {1, 2, 0} gives blockOf {2, 1, 1}, indexed by input
  // position like `records`.
  for (std::size_t i = 0; i < order.size(); ++i)
    blockOf[order[i]] = static_cast<std::uint16_t>(i / capacity + 1);

  struct IndexFill {
    SecondaryIndex* index;
    std::size_t keyWidth;
    std::vector<RecordBytes> entries;
    std::vector<std::size_t> order;
  };
  std::vector<IndexFill> fills;
  for (SecondaryIndex* index : maintained) {
    const Ordering ordering =
        KeyOrdering(index->xHeader, index->indexFields + index->identityFields,
                    index->xHeader.label + " (index \"" + index->def.name + "\")");
    if (index->yHeader->recordSize != ordering.width + 6) {
      throw RefusedError(index->yHeader->label, "the tree of index \"" + index->def.name +
                                                    "\" does not cover all its key fields");
    }
    std::vector<RecordBytes> entries;
    entries.reserve(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
      entries.push_back(BuildIndexEntry(db, *index, offsets, records[i], blockOf[i]));
    }
    const auto xOrder = SortedOrder(
        entries, ordering,
        index->xHeader.label + ": index \"" + index->def.name + "\" would hold one entry twice");
    fills.push_back({index, static_cast<std::size_t>(ordering.width), std::move(entries), xOrder});
  }

  const auto leaves = WriteBlocks(*f.db, db, records, order, keyed ? keyWidth : 0);
  if (keyed) WriteTree(*f.px, *f.pxHeader, leaves);
  for (IndexFill& fill : fills) {
    const auto xLeaves =
        WriteBlocks(*fill.index->x, fill.index->xHeader, fill.entries, fill.order, fill.keyWidth);
    WriteTree(*fill.index->y, *fill.index->yHeader, xLeaves);
    // Frees each index's entries as soon as they are written; until then those of all maintained
    // indexes are in memory together.
    fill.entries = {};
  }

  f.db->Sync();
  if (f.px) f.px->Sync();
  for (SecondaryIndex* index : maintained) {
    index->x->Sync();
    index->y->Sync();
  }
}

}  // namespace paradox
