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
#include "paradox/sharing.h"
#include "paradox/sorted_file.h"
#include "paradox/store_log.h"
#include "paradox/store_log_recovery.h"
#include "paradox/tree.h"

namespace paradox {
namespace {

// The flags the original engine raises when a file needs repair or is not ours to write.
void CheckWritable(const Header& h) {
  if (h.modifiedFlags1 != 0 || h.modifiedFlags2 != 0) {
    throw RefusedError(h.label + ": the file is marked as needing a rebuild; it is not written");
  }
  if (h.indexUpdateRequired != 0) {
    throw RefusedError(h.label + ": the file's indexes are marked out of date; it is not written");
  }
  if (h.writeProtected) throw RefusedError(h.label + ": the table is write-protected");
}

Ordering TableOrdering(const Family& family) {
  const Header& db = family.dbHeader;
  Ordering o;
  o.label = db.label;
  o.text = SortOrderIsByteOrder(db) ? Ordering::Text::ByteOrder : Ordering::Text::CodesOnly;
  int at = 0;
  for (int i = 0; i < db.keyFields; ++i) {
    const FieldDef& f = db.fields[static_cast<std::size_t>(i)];
    o.segments.push_back({at, RecordWidth(f), f.type == FieldType::Alpha});
    at += RecordWidth(f);
  }
  o.width = at;
  return o;
}

Ordering IndexOrdering(const SecondaryIndex& index) {
  const Header& x = index.xHeader;
  Ordering o;
  o.label = x.label + " (index \"" + index.def.name + "\")";
  // A case-insensitive index's text is folded before it is compared (index_key.h), and folded
  // entries of a byte-ordered sort are in byte order.
  if (!SortOrderIsByteOrder(x)) o.text = Ordering::Text::CodesOnly;
  int at = 0;
  for (int i = 0; i < index.indexFields + index.identityFields; ++i) {
    const FieldDef& f = x.fields[static_cast<std::size_t>(i)];
    o.segments.push_back({at, RecordWidth(f), f.type == FieldType::Alpha});
    at += RecordWidth(f);
  }
  o.width = at;
  return o;
}

// The X record of a table record: indexed fields, key fields, block hint.
// Text is folded as the index stores it; a folding that is not known exactly is refused, unless
// `foldedExactly` is given (finding an entry already stored, whose folding the original engine
// chose): it then says whether the entry's text is certain.
std::vector<std::uint8_t> IndexRecord(const Family& family, const SecondaryIndex& index,
                                      const std::vector<std::size_t>& offsets,
                                      std::span<const std::uint8_t> record, std::uint16_t block,
                                      bool* foldedExactly = nullptr) {
  std::vector<std::uint8_t> out;
  out.reserve(index.xHeader.recordSize);
  auto add = [&](int field) {
    const auto begin = record.begin() + static_cast<std::ptrdiff_t>(offsets[static_cast<std::size_t>(field)]);
    out.insert(out.end(), begin, begin + RecordWidth(family.dbHeader.fields[static_cast<std::size_t>(field)]));
  };
  for (const int f : index.def.fields) add(f);
  for (int i = 0; i < family.dbHeader.keyFields; ++i) add(i);
  out.resize(out.size() + 2);
  PutFeInt(std::span<std::uint8_t>(out).last(2), block);
  if (out.size() != index.xHeader.recordSize) {
    throw FormatError(index.xHeader.label + ": record size disagrees with the fields it indexes");
  }
  if (foldedExactly != nullptr) {
    *foldedExactly = FoldEntry(index, out, index.indexFields);
  } else {
    FoldEntryForWrite(index, out);
  }
  return out;
}

struct IndexWork {
  SecondaryIndex* index = nullptr;
  Ordering ordering;
  InsertPlan plan;
};

// Brings every header up to date with the disk, where another process may have changed them.
void RefreshHeaders(Family& family, bool indexes) {
  if (!FixedPartUnchanged(*family.db, family.dbHeader) || (family.px && !FixedPartUnchanged(*family.px, *family.pxHeader))) {
    family.ReloadHeaders();
  }
  if (!indexes) return;
  for (auto& index : family.indexes) {
    if (!FixedPartUnchanged(*index.x, index.xHeader)) index.xHeader = ReadHeader(*index.x, false);
    if (index.y && !FixedPartUnchanged(*index.y, *index.yHeader)) index.yHeader = ReadHeader(*index.y, false);
  }
}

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
    const std::size_t indexBytes = FieldOffsets(index.xHeader.fields)[static_cast<std::size_t>(index.indexFields)];
    for (const auto& record : moved) {
      bool exact = true;
      const auto wanted = IndexRecord(family, index, offsets, record, movedTo, &exact);
      const auto key = std::span<const std::uint8_t>(wanted).first(static_cast<std::size_t>(ordering.width));
      // An entry whose folded text is not certain is found by the record's key alone, along the
      // whole chain; any other by a search down the tree.
      std::uint16_t block = exact ? TreeSearch(*index.y, *index.yHeader, key, index.xHeader.fileBlocks)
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
          } else if (!std::equal(identity.begin(), identity.end(), r.begin() + static_cast<std::ptrdiff_t>(indexBytes))) {
            continue;
          }
          if (c == 0 && !std::equal(r.end() - 2, r.end(), wanted.end() - 2)) {
            std::copy(wanted.end() - 2, wanted.end(), read.bytes.begin() + static_cast<std::ptrdiff_t>(at + rs - 2));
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

void AssignAutoinc(Family& family, const std::vector<std::size_t>& offsets, std::vector<std::uint8_t>& record) {
  Header& db = family.dbHeader;
  for (std::size_t i = 0; i < db.fields.size(); ++i) {
    if (db.fields[i].type != FieldType::Autoinc) continue;
    auto field = std::span<std::uint8_t>(record).subspan(offsets[i], 4);
    if (IsAllZero(field)) {
      if (db.autoInc >= 2147483647) throw RefusedError(db.label + ": the autoincrement counter is exhausted");
      db.autoInc += 1;
      PutFeInt(field, db.autoInc);
    } else {
      db.autoInc = std::max<std::int32_t>(db.autoInc, static_cast<std::int32_t>(GetFeInt(field)));
    }
  }
}

// Descends a tree to the data block that holds `key` if any block does: at each level the last
// entry whose key is not above it (the first entry when all are). Reads each tree block once into
// one buffer; FormatError when a link leaves the file.
// Blocks of the tree last searched (at most kCachedTreeBlocks, so memory stays bounded whatever
// the table's size), kept while its header is unchanged. A stale block can only send the search
// to a wrong data block, where the key is then not found and the search is repeated from disk.
constexpr std::size_t kCachedTreeBlocks = 512;
struct UpperLevels {
  const File* tree = nullptr;
  std::vector<std::uint8_t> fixed;
  std::map<std::uint16_t, std::vector<std::uint8_t>> blocks;
};
thread_local UpperLevels upperLevels;

std::uint16_t DescendTree(File& tree, const Header& th, std::span<const std::uint8_t> key,
                          std::uint16_t dataBlocks, std::vector<std::uint8_t>& buffer, bool useCache) {
  if (th.numRecords == 0 || th.indexRoot == 0) return 0;
  const auto fixed = std::span<const std::uint8_t>(th.raw).first(std::min<std::size_t>(th.raw.size(), offsets::kCommonEnd));
  if (!useCache || upperLevels.tree != &tree ||
      !std::equal(fixed.begin(), fixed.end(), upperLevels.fixed.begin(), upperLevels.fixed.end())) {
    upperLevels.tree = &tree;
    upperLevels.fixed.assign(fixed.begin(), fixed.end());
    upperLevels.blocks.clear();
  }
  const std::size_t rs = th.recordSize;
  const std::size_t width = rs - 6;
  const std::size_t compare = std::min(width, key.size());
  buffer.resize(static_cast<std::size_t>(th.blockSize));
  std::uint16_t node = th.indexRoot;
  for (int level = th.indexLevels; level >= 1; --level) {
    if (node == 0 || node > th.fileBlocks) {
      throw FormatError(th.label + ": index block " + std::to_string(node) + " is outside the file");
    }
    std::size_t got = 0;
    const std::uint8_t* bytes = nullptr;  // searched where it lies: a cached block is not copied
    const auto cached = upperLevels.blocks.find(node);
    if (cached != upperLevels.blocks.end()) {
      bytes = cached->second.data();
      got = cached->second.size();
    } else {
      buffer.resize(static_cast<std::size_t>(th.blockSize));
      got = tree.ReadSome(th.BlockOffset(node), buffer);
      bytes = buffer.data();
      if (upperLevels.blocks.size() < kCachedTreeBlocks) {
        upperLevels.blocks[node] = std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got));
      }
    }
    const int count = got >= kBlockHeaderSize ? RecordsInBlock(th, node, GetS16(bytes + 4)) : 0;
    if (count <= 0 || kBlockHeaderSize + static_cast<std::size_t>(count) * rs > got) {
      throw FormatError(th.label + ": index block " + std::to_string(node) + " is damaged");
    }
    int low = 1, high = count;  // first entry whose key is above the probe, searched from entry 1
    while (low < high) {
      const int mid = (low + high) / 2;
      const std::uint8_t* entry = bytes + kBlockHeaderSize + static_cast<std::size_t>(mid) * rs;
      if (std::memcmp(entry, key.data(), compare) <= 0) low = mid + 1;
      else high = mid;
    }
    const std::uint8_t* chosen = bytes + kBlockHeaderSize + static_cast<std::size_t>(low - 1) * rs;
    const std::int64_t child = GetFeInt(std::span<const std::uint8_t>(chosen + width, 2));
    if (child < 1 || child > (level > 1 ? th.fileBlocks : dataBlocks)) {
      throw FormatError(th.label + ": index block " + std::to_string(node) + " points outside its file");
    }
    node = static_cast<std::uint16_t>(child);
  }
  return node;
}

// Finds a stored record: by key in a keyed table, by its bytes in an unkeyed one. Returns the
// block and the record's place in it; block 0 when it is not there.
std::pair<std::uint16_t, int> FindStored(Family& family, std::span<const std::uint8_t> record, bool useCache = true) {
  const Header& db = family.dbHeader;
  const std::size_t rs = db.recordSize;
  thread_local std::vector<std::uint8_t> buffer;
  if (db.kind == FileKind::KeyedData) {
    const auto key = record.first(static_cast<std::size_t>(family.keyBytes));
    const std::uint16_t block = DescendTree(*family.px, *family.pxHeader, key, db.fileBlocks, buffer, useCache);
    if (block == 0) return {0, 0};
    const auto bytes = BlockBytes(*family.db, db, block, buffer);
    const std::size_t got = bytes.size();
    if (got < kBlockHeaderSize) throw FormatError(db.label + ": block " + std::to_string(block) + " is cut short");
    const int count = RecordsInBlock(db, block, GetS16(bytes.data() + 4));
    if (kBlockHeaderSize + static_cast<std::size_t>(count) * rs > got) {
      throw FormatError(db.label + ": block " + std::to_string(block) + " is cut short");
    }
    int low = 0, high = count;
    while (low < high) {
      const int mid = (low + high) / 2;
      const int c = std::memcmp(bytes.data() + kBlockHeaderSize + static_cast<std::size_t>(mid) * rs, key.data(), key.size());
      if (c == 0) return {block, mid};
      if (c < 0) low = mid + 1;
      else high = mid;
    }
    return useCache ? FindStored(family, record, false) : std::pair<std::uint16_t, int>{0, 0};
  }
  const auto chain = WalkChain(*family.db, db, 0);
  for (const auto& link : chain) {
    const DataBlock read = ReadBlock(*family.db, db, link.block);
    for (int i = 0; i < read.records; ++i) {
      const auto stored = read.Record(i, static_cast<int>(rs));
      if (std::equal(stored.begin(), stored.end(), record.begin(), record.end())) return {link.block, i};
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

void CheckSize(const Family& family, const RecordBytes& record) {
  if (record.size() != family.dbHeader.recordSize) {
    throw RefusedError(family.dbHeader.label + ": a record of " + std::to_string(record.size()) +
                       " bytes does not fit records of " + std::to_string(family.dbHeader.recordSize));
  }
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
    const std::uint64_t blocksEnd = db.headerSize + std::uint64_t{db.fileBlocks} * static_cast<std::uint64_t>(db.blockSize);
    if (size <= blocksEnd) return size;
    // Changes kept back were made under this hold, after it was looked for: nobody wrote since.
    if (family.batch.HasDeferred()) return size;
  }
  bool completed = false;
  {
    WriteThrough direct(family);
    completed = CompleteInterruptedStore(family);
  }
  if (!completed && !stale) return size;
  family.ReloadHeaders();
  family.batch.HeadersRead();
  return family.db->Size();
}

// The store itself, written into the log by WriteAsOneStore.
void InsertLogged(Family& family, const RecordBytes& input) {
  RefreshHeaders(family, true);
  CheckSize(family, input);
  Header& db = family.dbHeader;
  CheckWritable(db);
  const std::vector<std::size_t>& offsets = family.fieldOffsets;
  std::vector<std::uint8_t> record(input.begin(), input.end());
  AssignAutoinc(family, offsets, record);

  if (db.kind != FileKind::KeyedData) {
    if (!family.indexes.empty() || !family.unreadableIndexes.empty()) {
      throw RefusedError(db.label + ": storing into an unkeyed table with secondary indexes is not supported");
    }
    AppendRecord(*family.db, db, record);
    family.info.recordCount = db.numRecords;
    return;
  }
  if (!family.px || !family.pxHeader) throw FormatError(db.label + ": the primary index is missing");
  CheckWritable(*family.pxHeader);
  RefuseUnreadableIndexes(family, true, "a record cannot be stored");

  // Plan every file before writing any, so a refusal leaves all of them as they were.
  const Ordering ordering = TableOrdering(family);
  if (family.pxHeader->recordSize != ordering.width + 6) {
    throw FormatError(family.pxHeader->label + ": the index's key does not match the table's key (nothing was written)");
  }
  const std::string duplicate = db.label + ": a record with this key is already stored (key violation)";
  InsertPlan tablePlan = PlanInsert(*family.db, db, *family.px, *family.pxHeader, ordering, record, duplicate);

  std::vector<IndexWork> work;
  for (auto& index : family.indexes) {
    if (!index.def.maintained) continue;  // the original engine rebuilds those when it uses them
    CheckWritable(index.xHeader);
    if (!index.y || !index.yHeader) {
      throw RefusedError(index.xHeader.label + ": the index \"" + index.def.name + "\" has no tree file; nothing was written");
    }
    if (index.def.descending) {
      throw RefusedError(index.xHeader.label + ": storing into a table with the descending index \"" +
                         index.def.name + "\" is not supported; nothing was written");
    }
    IndexWork w;
    w.index = &index;
    w.ordering = IndexOrdering(index);
    if (index.yHeader->recordSize != w.ordering.width + 6) {
      throw RefusedError(index.yHeader->label + ": the tree of index \"" + index.def.name +
                         "\" does not cover all its key fields; nothing was written");
    }
    const auto xRecord = IndexRecord(family, index, offsets, record, tablePlan.block);
    w.plan = PlanInsert(*index.x, index.xHeader, *index.y, *index.yHeader, w.ordering, xRecord,
                        index.xHeader.label + ": index \"" + index.def.name + "\" already holds this entry");
    work.push_back(std::move(w));
  }

  ApplyInsert(*family.db, db, *family.px, *family.pxHeader, tablePlan);
  for (auto& w : work) {
    ApplyInsert(*w.index->x, w.index->xHeader, *w.index->y, *w.index->yHeader, w.plan);
  }
  family.info.recordCount = db.numRecords;
  if (!tablePlan.moved.empty() && !work.empty()) UpdateHints(family, offsets, tablePlan.moved, tablePlan.movedTo);
}

}  // namespace

void RefuseReadOnly(const Family& family, std::string_view change) {
  std::string message =
      family.paths.db.string() + ": the table is read-only and cannot be " + std::string(change);
  if (!family.readOnlyReason.empty()) message += " (" + family.readOnlyReason + ")";
  throw RefusedError(message);
}

void CheckFamilyWritable(Family& family) {
  if (family.readOnly) RefuseReadOnly(family, "written");
  RefreshHeaders(family, true);
  CheckWritable(family.dbHeader);
  if (family.pxHeader) CheckWritable(*family.pxHeader);
  for (const auto& index : family.indexes) {
    CheckWritable(index.xHeader);
    if (index.yHeader) CheckWritable(*index.yHeader);
  }
  // A store must keep every maintained index; one we cannot read would refuse every store.
  RefuseUnreadableIndexes(family, true, "the table cannot be written");
}

void RefuseUnreadableIndexes(const Family& family, bool maintainedOnly, const std::string& what) {
  for (const auto& index : family.unreadableIndexes) {
    if (maintainedOnly && !index.maintained) continue;
    throw RefusedError(family.dbHeader.label + ": " + what + ": the index \"" + index.name +
                       "\" cannot be read (" + index.problem + "); nothing was written");
  }
}

void InsertRecord(Family& family, const RecordBytes& input) {
  if (family.readOnly) RefuseReadOnly(family, "written");
  std::optional<WriteGuard> guard;
  if (!family.batch.HoldForWrite()) guard.emplace(*family.db);
  const std::uint64_t dbSize = CompleteInterrupted(family);
  // Every write of the store goes into one log first: a kill between two of them leaves the
  // table readable as if the store were complete, and the next writer completes it.
  WriteAsOneStore(family, [&] { InsertLogged(family, input); }, dbSize);
  family.batch.WriteOutWhenFull();
}

void RewriteRecord(Family& family, const RecordBytes& before, const RecordBytes& after) {
  if (family.readOnly) RefuseReadOnly(family, "written");
  CheckSize(family, before);
  CheckSize(family, after);
  const Header& db = family.dbHeader;
  const std::vector<std::size_t>& offsets = family.fieldOffsets;
  for (std::size_t i = 0; i < db.fields.size(); ++i) {
    const auto from = static_cast<std::ptrdiff_t>(offsets[i]);
    const auto to = static_cast<std::ptrdiff_t>(offsets[i + 1]);
    if (std::equal(before.begin() + from, before.begin() + to, after.begin() + from)) continue;
    const std::string& name = db.fields[i].name;
    if (static_cast<int>(i) < db.keyFields) {
      throw RefusedError(db.label + ": field '" + name + "' belongs to the primary key and cannot be changed in place");
    }
    if (IsBlob(db.fields[i].type)) {
      throw RefusedError(db.label + ": BLOB field '" + name + "' cannot be changed in place");
    }
    for (const auto& index : family.indexes) {
      if (std::find(index.def.fields.begin(), index.def.fields.end(), static_cast<int>(i)) != index.def.fields.end()) {
        throw RefusedError(db.label + ": field '" + name + "' belongs to the index \"" + index.def.name +
                           "\" and cannot be changed in place");
      }
    }
  }
  // Which fields an unreadable index covers is not known, so no change is known to be safe for it.
  if (before != after) RefuseUnreadableIndexes(family, false, "a record cannot be changed");
  std::optional<WriteGuard> guard;
  if (!family.batch.HoldForWrite()) guard.emplace(*family.db);
  // Tested under the write lock's region, which other processes of ours hold whenever they lock a
  // record: no lock can be taken between this test and the write.
  if (!family.batch.RecordLocksSettled() && RecordLockedElsewhere(*family.db, Identity(family, before))) {
    throw RecordLockedError(db.label + ": the record is locked by another user");
  }
  CompleteInterrupted(family);
  // Under the guard the data block read is current, and the record is only written where its key
  // is found in it, so the headers need no re-reading unless that search fails.
  auto [block, slot] = std::pair<std::uint16_t, int>{0, 0};
  try {
    std::tie(block, slot) = FindStored(family, before);
  } catch (const FormatError&) {
    block = 0;
  }
  if (block == 0) {
    family.ReloadHeaders();
    std::tie(block, slot) = FindStored(family, before, false);
  }
  CheckWritable(family.dbHeader);
  if (block == 0) throw RefusedError(db.label + ": the record is no longer in the table");
  const std::uint64_t at = family.dbHeader.BlockOffset(block) + kBlockHeaderSize +
                           static_cast<std::uint64_t>(slot) * family.dbHeader.recordSize;
  // Within a batch's exclusive hold this only changes the memory: the block is written whole
  // with the slice's other changes (batch.h).
  family.db->WriteAt(at, after);
  family.batch.WriteOutWhenFull();
}

std::unique_ptr<RecordLock> LockFamilyRecord(Family& family, const RecordBytes& record) {
  CheckSize(family, record);
  const auto identity = Identity(family, record);
  if (family.batch.RecordLocksSettled()) return family.batch.DeferRecordLock(identity);
  // Taken only under the write lock's region, so that a writer holding it exclusively knows that
  // no new record lock appears meanwhile (batch.h).
  std::optional<ReadGuard> region;
  if (!family.RegionHeld()) region.emplace(*family.db);
  return LockRecordRegion(*family.db, identity);
}

void EmptyFamily(Family& family) {
  if (family.readOnly) RefuseReadOnly(family, "emptied");
  family.ReloadHeaders();
  // Every file is emptied, so a mark on any of them refuses the whole: emptying past a primary
  // index marked for rebuild left a table that refused every store after it.
  RefuseUnreadableIndexes(family, false, "the table cannot be emptied");
  CheckFamilyWritable(family);
  // The table first: once it is empty, what the indexes still say can only be rebuilt, never
  // read as records. One log for all the files, so that a kill in between leaves no table whose
  // indexes list records it no longer holds.
  WriteAsOneStore(family, [&] {
    EmptyFile(*family.db, family.dbHeader);
    if (family.px) EmptyFile(*family.px, *family.pxHeader);
    for (auto& index : family.indexes) {
      EmptyFile(*index.x, index.xHeader);
      if (index.y) EmptyFile(*index.y, *index.yHeader);
    }
  });
  // The BLOB file keeps its blocks: nothing points at them any more, and the original engine
  // reuses or packs them; rewriting it would gain nothing and risk it.
  family.db->Sync();
  if (family.px) family.px->Sync();
  for (auto& index : family.indexes) {
    index.x->Sync();
    if (index.y) index.y->Sync();
  }
}

void Table::Empty(const std::filesystem::path& folder, std::string_view fileName) {
  auto family = OpenFamily(folder, fileName, Access::Exclusive);
  EmptyFamily(*family);
}

}  // namespace paradox
