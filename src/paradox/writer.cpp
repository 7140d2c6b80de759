#include "paradox/writer.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "paradox/batch.h"
#include "paradox/blocks.h"
#include "paradox/byte_order.h"
#include "paradox/errors.h"
#include "paradox/family.h"
#include "paradox/field_codec.h"
#include "paradox/header.h"
#include "paradox/index_key.h"
#include "paradox/key_order.h"
#include "paradox/record_builder.h"
#include "paradox/same_bytes.h"
#include "paradox/sharing.h"
#include "paradox/sorted_file.h"
#include "paradox/store_log_recovery.h"
#include "paradox/tree.h"

namespace paradox {
namespace {

Ordering TableOrdering(const Family& family) {
  return KeyOrdering(family.dbHeader, family.dbHeader.keyFields, family.dbHeader.label);
}

Ordering IndexOrdering(const SecondaryIndex& index) {
  return KeyOrdering(index.xHeader, index.indexFields + index.identityFields,
                     index.xHeader.label + " (index \"" + index.def.name + "\")");
}

struct IndexWork {
  SecondaryIndex* index = nullptr;
  Ordering ordering;
  InsertPlan plan;
};

// Points the X entries of records a split moved at their new block. A hint left stale (by a
// crash before this step) only costs readers a detour through the primary index.
void UpdateHints(Family& family, const std::vector<std::size_t>& offsets,
                 const std::vector<std::vector<std::uint8_t>>& moved, std::uint16_t movedTo) {
  for (auto& index : family.indexes) {
    if (!index.def.maintained || !index.y) continue;
    const Ordering ordering = IndexOrdering(index);
    const std::size_t rs = index.xHeader.recordSize;
    // Each X block changes once however many of its entries point at the moved records.
    std::map<std::uint16_t, DataBlock> changed;
    auto load = [&](std::uint16_t block) -> DataBlock& {
      auto found = changed.find(block);
      if (found != changed.end()) return found->second;
      return changed[block] = ReadBlock(*index.x, index.xHeader, block);
    };
    std::set<std::uint16_t> dirty;
    const std::size_t indexBytes =
        FieldOffsets(index.xHeader.fields)[static_cast<std::size_t>(index.indexFields)];
    for (const auto& record : moved) {
      bool exact = true;
      const auto wanted = BuildIndexEntry(family.dbHeader, index, offsets, record, movedTo, &exact);
      const auto key =
          std::span<const std::uint8_t>(wanted).first(static_cast<std::size_t>(ordering.width));
      // An entry whose folded text is not certain is found by the record's key alone, along the
      // whole chain; any other by a search down the tree.
      std::uint16_t block =
          exact ? TreeSearch(*index.y, *index.yHeader, key, index.xHeader.fileBlocks)
                : index.xHeader.firstBlock;
      const auto identity = key.subspan(indexBytes);
      bool done = false;
      for (int guard = 0; block != 0 && !done && guard <= index.xHeader.fileBlocks; ++guard) {
        DataBlock& read = load(block);
        for (int i = 0; i < read.records; ++i) {
          const std::size_t at = kBlockHeaderSize + static_cast<std::size_t>(i) * rs;
          const auto r = std::span<const std::uint8_t>(read.bytes).subspan(at, rs);
          int c = 0;
          if (exact) {
            c = CompareKeys(ordering, r.first(key.size()), key);
            if (c < 0) continue;
          } else if (!std::equal(identity.begin(), identity.end(),
                                 r.begin() + static_cast<std::ptrdiff_t>(indexBytes))) {
            continue;
          }
          if (c == 0 && !std::equal(r.end() - 2, r.end(), wanted.end() - 2)) {
            std::copy(wanted.end() - 2, wanted.end(),
                      read.bytes.begin() + static_cast<std::ptrdiff_t>(at + rs - 2));
            dirty.insert(block);
          }
          done = true;
          break;
        }
        block = read.next;
      }
    }
    for (const std::uint16_t block : dirty) {
      index.x->WriteAt(index.xHeader.BlockOffset(block), changed[block].bytes);
    }
  }
}

// Finds a stored record: by key in a keyed table, by its bytes in an unkeyed one. Returns the
// block and the record's place in it; block 0 when it is not there. A key missing where the kept
// tree blocks lead is searched again `fromDisk` (tree.h).
std::pair<std::uint16_t, int> FindStored(Family& family, std::span<const std::uint8_t> record,
                                         bool fromDisk) {
  const Header& db = family.dbHeader;
  const std::size_t rs = db.recordSize;
  thread_local std::vector<std::uint8_t> buffer;
  if (db.kind == FileKind::KeyedData) {
    const auto key = record.first(static_cast<std::size_t>(family.keyBytes));
    const std::uint16_t block =
        TreeFind(*family.px, *family.pxHeader, key, db.fileBlocks, fromDisk);
    if (block == 0) return {0, 0};
    const auto bytes = BlockBytes(*family.db, db, block, buffer);
    const std::size_t got = bytes.size();
    if (got < kBlockHeaderSize)
      throw FormatError(db.label, "block " + std::to_string(block) + " is cut short");
    const BlockHeader head = ParseBlockHeader(db, block, bytes);
    if (head.LiveEnd(db.recordSize) > got) {
      throw FormatError(db.label, "block " + std::to_string(block) + " is cut short");
    }
    const int slot = FindKeyInBlock(
        bytes.subspan(kBlockHeaderSize, static_cast<std::size_t>(head.records) * rs), rs, key);
    if (slot >= 0) return {block, slot};
    return fromDisk ? std::pair<std::uint16_t, int>{0, 0} : FindStored(family, record, true);
  }
  const auto chain = WalkChain(*family.db, db, 0);
  for (const auto& link : chain) {
    const DataBlock read = ReadBlock(*family.db, db, link.block);
    for (int i = 0; i < read.records; ++i) {
      const auto stored = read.Record(i, static_cast<int>(rs));
      if (std::equal(stored.begin(), stored.end(), record.begin(), record.end()))
        return {link.block, i};
    }
  }
  return {0, 0};
}

std::span<const std::uint8_t> Identity(const Family& family, std::span<const std::uint8_t> record) {
  if (family.dbHeader.kind == FileKind::KeyedData) {
    return record.first(static_cast<std::size_t>(family.keyBytes));
  }
  return record;
}

// Under the write lock: a change that a writer died in the middle of is completed before ours.
// Returns the .DB's length.
std::uint64_t CompleteInterrupted(Family& family) {
  // After a dropped slice the headers in memory may count blocks the disk lacks: a leftover log is
  // looked for whatever they say, and they are read again.
  const bool stale = family.batch.HeadersStale();
  const std::uint64_t size = family.db->Size();
  if (!stale) {
    const Header& db = family.dbHeader;
    const std::uint64_t blocksEnd =
        db.headerSize + std::uint64_t{db.fileBlocks} * static_cast<std::uint64_t>(db.blockSize);
    if (size <= blocksEnd) return size;
    // Changes kept back were made under this hold, after it was looked for: nobody wrote since.
    if (family.batch.HasDeferred()) return size;
  }
  bool completed = false;
  {
    WriteThrough direct(family.files);
    completed = CompleteInterruptedStore(
        *family.db, [&](const std::string& tag) { return family.files.Of(tag); });
  }
  if (!completed && !stale) return size;
  family.RefreshHeaders();
  family.batch.HeadersRead();
  return family.db->Size();
}

// The store itself, made against the family's memory and committed as a slice's change. Returns
// the record as stored and where.
StoredRecord InsertLogged(Family& family, const RecordBytes& input) {
  family.RefreshAllHeaders();
  Header& db = family.dbHeader;
  CheckHeaderWritable(db);
  const std::vector<std::size_t>& offsets = family.fieldOffsets;
  std::vector<std::uint8_t> record(input.begin(), input.end());
  AssignAutoinc(db, offsets, record);

  if (db.kind != FileKind::KeyedData) {
    if (!family.indexes.empty() || !family.unreadableIndexes.empty()) {
      throw RefusedError(db.label,
                         "storing into an unkeyed table with secondary indexes is not supported");
    }
    AppendRecord(*family.db, db, record);
    family.info.recordCount = db.numRecords;
    return {std::move(record), 0, 0};  // found by a search, as an unkeyed order finds one
  }
  if (!family.px || !family.pxHeader) throw FormatError(db.label, "the primary index is missing");
  CheckHeaderWritable(*family.pxHeader);
  RefuseUnreadableIndexes(family, true, "a record cannot be stored");

  // Plan every file before writing any, so a refusal leaves all of them as they were.
  const Ordering ordering = TableOrdering(family);
  if (family.pxHeader->recordSize != ordering.width + 6) {
    throw FormatError(family.pxHeader->label,
                      "the index's key does not match the table's key (nothing was written)");
  }
  // Worded only when refused: a refill stores thousands of records in a row.
  const auto duplicate = [&db] {
    return db.label + ": a record with this key is already stored (key violation)";
  };
  InsertPlan tablePlan =
      PlanInsert(*family.db, db, *family.px, *family.pxHeader, ordering, record, duplicate);

  std::vector<IndexWork> work;
  for (auto& index : family.indexes) {
    if (!index.def.maintained) continue;  // the original engine rebuilds those when it uses them
    CheckHeaderWritable(index.xHeader);
    if (!index.y || !index.yHeader) {
      throw RefusedError(index.xHeader.label, "the index \"" + index.def.name +
                                                  "\" has no tree file; nothing was written");
    }
    if (index.def.descending) {
      throw RefusedError(index.xHeader.label, "storing into a table with the descending index \"" +
                                                  index.def.name +
                                                  "\" is not supported; nothing was written");
    }
    IndexWork w;
    w.index = &index;
    w.ordering = IndexOrdering(index);
    if (index.yHeader->recordSize != w.ordering.width + 6) {
      throw RefusedError(index.yHeader->label,
                         "the tree of index \"" + index.def.name +
                             "\" does not cover all its key fields; nothing was written");
    }
    const auto xRecord = BuildIndexEntry(db, index, offsets, record, tablePlan.block);
    w.plan = PlanInsert(*index.x, index.xHeader, *index.y, *index.yHeader, w.ordering, xRecord,
                        [&index] {
                          return index.xHeader.label + ": index \"" + index.def.name +
                                 "\" already holds this entry";
                        });
    work.push_back(std::move(w));
  }

  ApplyInsert(*family.db, db, *family.px, *family.pxHeader, tablePlan);
  for (auto& w : work) {
    ApplyInsert(*w.index->x, w.index->xHeader, *w.index->y, *w.index->yHeader, w.plan);
  }
  family.info.recordCount = db.numRecords;
  if (!tablePlan.moved.empty() && !work.empty())
    UpdateHints(family, offsets, tablePlan.moved, tablePlan.movedTo);
  const auto slot = static_cast<int>((tablePlan.recordOffset - kBlockHeaderSize) /
                                     static_cast<std::size_t>(db.recordSize));
  return {std::move(record), tablePlan.block, slot};
}

}  // namespace

void CheckFamilyWritable(Family& family) {
  if (family.readOnly) RefuseReadOnly(family, "written");
  family.RefreshAllHeaders();
  CheckHeaderWritable(family.dbHeader);
  if (family.pxHeader) CheckHeaderWritable(*family.pxHeader);
  for (const auto& index : family.indexes) {
    CheckHeaderWritable(index.xHeader);
    if (index.yHeader) CheckHeaderWritable(*index.yHeader);
  }
  // A store must keep every maintained index; one we cannot read would refuse every store.
  RefuseUnreadableIndexes(family, true, "the table cannot be written");
}

void CompleteInterruptedChange(Family& family) { CompleteInterrupted(family); }

StoredRecord InsertRecord(Family& family, const RecordBytes& input) {
  if (family.readOnly) RefuseReadOnly(family, "written");
  CheckRecordSize(family.dbHeader, input.size());
  std::optional<WriteGuard> guard;
  if (!family.batch.HoldForWrite()) guard.emplace(*family.db);
  CompleteInterrupted(family);
  // Every write of the store goes into one log first: a kill between two of them leaves the
  // table readable as if the store were complete, and the next writer completes it. The log is
  // a slice's: within a batch the store joins the slice under way, outside one it is a slice of
  // its own.
  StoredRecord stored;
  family.batch.Commit([&] { stored = InsertLogged(family, input); });
  family.batch.Counted();
  family.batch.WriteOutWhenFull();
  return stored;
}

void RewriteRecord(Family& family, const RecordBytes& before, const RecordBytes& after) {
  if (family.readOnly) RefuseReadOnly(family, "written");
  CheckRecordSize(family.dbHeader, before.size());
  CheckRecordSize(family.dbHeader, after.size());
  const Header& db = family.dbHeader;
  const std::vector<std::size_t>& offsets = family.fieldOffsets;
  // From one differing byte to the next, so that a rewrite of four fields of a record of a
  // hundred compares the record once, not field by field.
  const std::size_t fieldsEnd = std::min(offsets.back(), before.size());
  bool differs = false;
  for (std::size_t from = 0;;) {
    const std::size_t changed =
        from + SameLength(before.data() + from, after.data() + from, fieldsEnd - from);
    if (changed >= fieldsEnd) break;
    differs = true;
    const auto i = static_cast<std::size_t>(
        std::upper_bound(offsets.begin(), offsets.end(), changed) - offsets.begin() - 1);
    from = offsets[i + 1];
    const std::string& name = db.fields[i].name;
    if (static_cast<int>(i) < db.keyFields) {
      throw RefusedError(
          db.label,
          "field '" + name + "' belongs to the primary key and cannot be changed in place");
    }
    if (IsBlob(db.fields[i].type)) {
      throw RefusedError(db.label, "BLOB field '" + name + "' cannot be changed in place");
    }
    for (const auto& index : family.indexes) {
      if (std::find(index.def.fields.begin(), index.def.fields.end(), static_cast<int>(i)) !=
          index.def.fields.end()) {
        throw RefusedError(db.label, "field '" + name + "' belongs to the index \"" +
                                         index.def.name + "\" and cannot be changed in place");
      }
    }
  }
  // Which fields an unreadable index covers is not known, so no change is known to be safe for it.
  // The loop above has compared the fields; only bytes after them are left to look at.
  if (differs || !std::equal(before.begin() + static_cast<std::ptrdiff_t>(fieldsEnd), before.end(),
                             after.begin() + static_cast<std::ptrdiff_t>(fieldsEnd)))
    RefuseUnreadableIndexes(family, false, "a record cannot be changed");
  std::optional<WriteGuard> guard;
  if (!family.batch.HoldForWrite()) guard.emplace(*family.db);
  // Tested under the write lock's region, which other processes of ours hold whenever they lock a
  // record: no lock can be taken between this test and the write.
  if (!family.batch.RecordLocksSettled() &&
      RecordLockedElsewhere(*family.db, Identity(family, before))) {
    throw RecordLockedError(db.label, "the record is locked by another user");
  }
  CompleteInterrupted(family);
  // Under the guard the data block read is current, and the record is only written where its key
  // is found in it, so the headers need no re-reading unless that search fails.
  auto [block, slot] = std::pair<std::uint16_t, int>{0, 0};
  try {
    std::tie(block, slot) = FindStored(family, before, false);
  } catch (const FormatError&) {
    block = 0;
  }
  if (block == 0) {
    family.RefreshHeaders();
    std::tie(block, slot) = FindStored(family, before, true);
  }
  CheckHeaderWritable(family.dbHeader);
  if (block == 0) throw RefusedError(db.label, "the record is no longer in the table");
  const std::uint64_t at = family.dbHeader.BlockOffset(block) + kBlockHeaderSize +
                           static_cast<std::uint64_t>(slot) * family.dbHeader.recordSize;
  // Within a batch's exclusive hold this only changes the memory: the block is written whole
  // with the slice's other changes (batch.h).
  family.db->WriteAt(at, after);
  family.batch.Counted();
  family.batch.WriteOutWhenFull();
}

std::unique_ptr<RecordLock> LockFamilyRecord(Family& family, const RecordBytes& record) {
  if (family.readOnly) RefuseReadOnly(family, "written");
  CheckRecordSize(family.dbHeader, record.size());
  const auto identity = Identity(family, record);
  if (family.batch.RecordLocksSettled()) return family.batch.DeferRecordLock(identity);
  // Taken only under the write lock's region, so that a writer holding it exclusively knows that
  // no new record lock appears meanwhile (batch.h).
  std::optional<ReadGuard> region;
  if (!family.RegionHeld()) region.emplace(*family.db);
  return LockRecordRegion(*family.db, identity);
}

}  // namespace paradox
