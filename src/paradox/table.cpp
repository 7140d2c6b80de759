#include "paradox/table.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "paradox/batch.h"
#include "paradox/blob.h"
#include "paradox/blocks.h"
#include "paradox/byte_order.h"
#include "paradox/check_open.h"
#include "paradox/codepage.h"
#include "paradox/family.h"
#include "paradox/field_codec.h"
#include "paradox/index_identities.h"
#include "paradox/index_key.h"
#include "paradox/key_order.h"
#include "paradox/record_builder.h"
#include "paradox/sharing.h"
#include "paradox/tree.h"
#include "paradox/writer.h"

namespace paradox {

Table::~Table() = default;
RecordLock::~RecordLock() = default;
Batch::~Batch() = default;
Cursor::~Cursor() = default;

namespace {

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto fold = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

int Compare(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b, std::size_t n) {
  return n == 0 ? 0 : std::memcmp(a.data(), b.data(), n);
}

// Loads the first non-empty block from `b` on along the chain; false at the end of the chain.
bool LoadFrom(File& file, const Header& header, std::uint16_t b, DataBlock& out) {
  for (int steps = 0; b != 0; ++steps) {
    if (steps > header.fileBlocks) {
      throw FormatError(header.label, "the block chain loops");
    }
    ReadBlockInto(file, header, b, out);
    if (out.records > 0) return true;
    b = out.next;
  }
  return false;
}

// A place in a data file: block and record within it.
struct Place {
  DataBlock block;
  int index = 0;
  std::span<const std::uint8_t> Record(const Header& h) const {
    return block.Record(index, h.recordSize);
  }
};

// Every record along the chain from block `start` on until `match` accepts one.
template <typename Match>
bool ScanChainFrom(File& file, const Header& header, std::uint16_t start, Match match,
                   Place& place) {
  std::uint16_t b = start;
  for (int steps = 0; b != 0; ++steps) {
    if (steps > header.fileBlocks) throw FormatError(header.label, "the block chain loops");
    if (!LoadFrom(file, header, b, place.block)) return false;
    for (int i = 0; i < place.block.records; ++i) {
      if (match(place.block.Record(i, header.recordSize))) {
        place.index = i;
        return true;
      }
    }
    b = place.block.next;
  }
  return false;
}

// The first record at or after `start` (along the chain) whose leading `bytes` bytes are not less
// than the probe's; false when the chain ends first.
bool LowerBoundFrom(File& file, const Header& header, std::uint16_t start,
                    std::span<const std::uint8_t> probe, std::size_t bytes, Place& place) {
  return ScanChainFrom(
      file, header, start,
      [&](std::span<const std::uint8_t> rec) { return Compare(rec, probe, bytes) >= 0; }, place);
}

// Whether `block` is a link of the file's chain now: its neighbours (or the header, at either
// end) name it. A block that left the chain keeps its old links and contents, but nothing in the
// chain leads to it any more.
bool LinkedInChain(File& file, const Header& header, const DataBlock& block) {
  const auto linkOf = [&](std::uint16_t neighbour, std::size_t at) -> int {
    if (neighbour > header.fileBlocks) return -1;
    std::uint8_t link[2];
    if (file.ReadSome(header.BlockOffset(neighbour) + at, link) != sizeof link) return -1;
    return GetU16(link);
  };
  const bool fromBefore =
      block.prev == 0 ? header.firstBlock == block.number : linkOf(block.prev, 0) == block.number;
  const bool fromAfter =
      block.next == 0 ? header.lastBlock == block.number : linkOf(block.next, 2) == block.number;
  return fromBefore && fromAfter;
}

// Every record along the chain until `match` accepts one.
template <typename Match>
bool ScanChain(File& file, const Header& header, Match match, Place& place) {
  return ScanChainFrom(file, header, header.firstBlock, match, place);
}

// Moves to the record after `place`; false (place unchanged) at the end.
bool Advance(File& file, const Header& header, Place& place) {
  if (place.index + 1 < place.block.records) {
    ++place.index;
    return true;
  }
  DataBlock next;
  if (!LoadFrom(file, header, place.block.next, next)) return false;
  place.block = std::move(next);
  place.index = 0;
  return true;
}

// Runs one reading call of a cursor. Outside the write lock's region a reader may meet a table
// that a writer in another process changed after the header was read (a new block beyond the
// blocks the header counts, a record moved by a split): that is no damage. The call is then made
// again under the region, where no change is half-made, after `reload` has read the headers
// afresh; only what it still meets there is damage.
template <typename Op, typename Reload>
auto Settled(Family& family, Op op, Reload reload) -> decltype(op()) {
  // Under the region already (a batch's hold, a check's read lock): what was met is on disk.
  if (family.RegionHeld()) return op();
  try {
    return op();
  } catch (const FormatError&) {
    // Read again below.
  }
  if (family.batch.InBatch()) {
    // The batch's own hold takes the region, so that it is given up with the batch's.
    family.batch.WaitForReadHold();
    reload();
    return op();
  }
  // Kept as the family's read lock meanwhile, so that nothing inside takes and drops the region
  // again (a second lock of the same open would give up this one's).
  family.readLock = std::make_shared<ReadGuard>(*family.db);
  struct Drop {
    Family& family;
    ~Drop() { family.readLock.reset(); }
  } drop{family};
  reload();
  return op();
}

class FamilyTable;

class FamilyBatch final : public Batch {
 public:
  FamilyBatch(Family& family, bool oneChange) : family_(family), oneChange_(oneChange) {
    family_.batch.Begin();
    if (oneChange_) family_.batch.BeginOneChange();
  }
  ~FamilyBatch() override {
    if (oneChange_) {
      // Ended without Finish (a failure part-way): nothing of the change may reach the table.
      if (!finished_) family_.batch.Drop();
      family_.batch.EndOneChange();
    }
    family_.batch.End();
  }
  void Finish() override {
    finished_ = true;
    family_.batch.Finish();
  }

 private:
  Family& family_;
  bool oneChange_;
  bool finished_ = false;
};

class PrimaryCursor final : public Cursor {
 public:
  explicit PrimaryCursor(FamilyTable& table);
  bool First() override {
    return Settled(
        family_, [&] { return DoFirst(); }, [&] { family_.RefreshHeaders(); });
  }
  bool Next() override {
    return Settled(
        family_, [&] { return DoNext(); }, [&] { family_.RefreshHeaders(); });
  }
  const RecordBytes& Record() const override { return record_; }
  const RecordBytes& Reload() override {
    return Settled(
        family_, [&]() -> const RecordBytes& { return DoReload(); },
        [&] { family_.RefreshHeaders(); });
  }
  bool Seek(const RecordBytes& probe, int fieldCount) override {
    return Settled(
        family_, [&] { return DoSeek(probe, fieldCount); }, [&] { family_.RefreshHeaders(); });
  }
  bool SeekRecord(const RecordBytes& record) override {
    return Settled(
        family_, [&] { return DoSeekRecord(record); }, [&] { family_.RefreshHeaders(); });
  }
  bool StandOnStored(const StoredRecord& stored) override;

 private:
  bool DoFirst();
  // The next record, with the block chain met on the way (Family::ChainPassMeets).
  bool DoNext();
  bool StepNext();
  const RecordBytes& DoReload();
  bool DoSeek(const RecordBytes& probe, int fieldCount);
  bool DoSeekRecord(const RecordBytes& record);
  void Take(Place place) {
    std::vector<std::uint8_t> old = std::move(place_.block.bytes);
    place_ = std::move(place);
    spare_ = std::move(old);
    const auto rec = place_.Record(family_.dbHeader);
    record_.assign(rec.begin(), rec.end());
    positioned_ = true;
  }
  // Take for a move onto `place`: a block other than the current one is met by the chain's
  // check first, so that a move the check refuses leaves the cursor where it was.
  void TakeMeeting(Place place) {
    if (place.block.number != place_.block.number) family_.ChainPassMeets(this, place.block);
    Take(std::move(place));
  }
  bool Refind(Place& place);
  // Under the region, where the family's memory holds the current block: that block as the memory
  // holds it, when the current record still stands where the cursor left it; empty otherwise.
  // Moving on within a block then copies one record instead of the whole block.
  std::span<const std::uint8_t> CurrentBlockInMemory();

  FamilyTable& table_;
  Family& family_;
  // Where the cursor stands. Its block's bytes are those of the last full read of the block; a
  // move within the block through the memory (CurrentBlockInMemory) leaves them as they were.
  Place place_;
  // The buffer of the block read before place_'s: every move reads the current block again, and
  // a block allocated and cleared each time cost more than the read.
  std::vector<std::uint8_t> spare_;
  RecordBytes record_;
  bool positioned_ = false;
};

class IndexCursor final : public Cursor {
 public:
  // Refuses an index that does not lead to every record of the table (CheckWalkable).
  // `walkable`: the index's chain is to be found walkable first (CheckWalkable); a caller that
  // walks the whole chain itself, checking it as it goes, leaves it out.
  IndexCursor(FamilyTable& table, SecondaryIndex& index, bool walkable = true);
  bool First() override {
    return Settled(
        family_, [&] { return DoFirst(); }, [&] { Refresh(); });
  }
  bool Next() override {
    return Settled(
        family_, [&] { return DoNext(); }, [&] { Refresh(); });
  }
  const RecordBytes& Record() const override { return record_; }
  const RecordBytes& Reload() override {
    return Settled(
        family_, [&]() -> const RecordBytes& { return DoReload(); }, [&] { Refresh(); });
  }
  bool Seek(const RecordBytes& probe, int fieldCount) override {
    return Settled(
        family_, [&] { return DoSeek(probe, fieldCount); }, [&] { Refresh(); });
  }
  bool SeekRecord(const RecordBytes& record) override {
    return Settled(
        family_, [&] { return DoSeekRecord(record); }, [&] { Refresh(); });
  }

 private:
  bool DoFirst();
  bool DoNext();
  const RecordBytes& DoReload();
  bool DoSeek(const RecordBytes& probe, int fieldCount);
  bool DoSeekRecord(const RecordBytes& record);
  void Refresh();
  // FormatError naming the index unless its entries are exactly as many as the table's records
  // and its block chain leads through all of them: a walk in its order would otherwise leave
  // records out without a word.
  void CheckWalkable();
  bool Take(Place place);
  bool FindEntry(std::span<const std::uint8_t> probe, std::size_t bytes, bool needSafe,
                 Place& place);
  RecordBytes Resolve(std::span<const std::uint8_t> entry);

  FamilyTable& table_;
  Family& family_;
  SecondaryIndex& index_;
  std::vector<std::size_t> xOffsets_;
  std::size_t indexBytes_ = 0;     // leading index fields of an entry
  std::size_t identityBytes_ = 0;  // index fields plus the record's identity
  Place place_;
  std::vector<std::uint8_t> spare_;  // the buffer of the block read before place_'s, for reuse
  std::vector<std::uint8_t> entry_;
  RecordBytes record_;
  bool positioned_ = false;
};

class FamilyTable final : public Table {
 public:
  explicit FamilyTable(std::unique_ptr<Family> family)
      : family_(std::move(family)), offsets_(FieldOffsets(family_->dbHeader.fields)) {}

  const TableInfo& Info() const override { return family_->info; }
  const std::filesystem::path& DbPath() const override { return family_->paths.db; }
  bool ReadOnly() const override { return family_->readOnly; }

  int FieldIndex(std::string_view name) const override {
    const auto& fields = family_->info.fields;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (SameName(fields[i].name, name)) return static_cast<int>(i);
    }
    return -1;
  }

  RecordBytes BlankRecord() const override { return RecordBytes(family_->dbHeader.recordSize, 0); }

  Value Get(const RecordBytes& record, int field) const override {
    const FieldDef& def = CheckField(record, field);
    const auto bytes = FieldBytes(record, field);
    if (!IsBlob(def.type)) return DecodeField(def, bytes, family_->textCodePage);
    if (IsAllZero(bytes)) return std::monostate{};
    std::string data =
        ReadBlob(family_->mb, family_->dbHeader.label, DecodeBlobPointer(bytes), def.type);
    if (def.type == FieldType::Memo || def.type == FieldType::FormattedMemo) {
      return TableTextToCp1252(family_->textCodePage, data);
    }
    return Bytes{std::move(data)};
  }

  std::string TextAsUtf8(const RecordBytes& record, int field) const override {
    const FieldDef& def = CheckField(record, field);
    const auto bytes = FieldBytes(record, field);
    if (def.type == FieldType::Alpha) {
      const auto end = std::find(bytes.begin(), bytes.end(), std::uint8_t{0});
      return TableTextToUtf8(family_->textCodePage,
                             std::string_view(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::size_t>(end - bytes.begin())));
    }
    if (def.type != FieldType::Memo && def.type != FieldType::FormattedMemo) {
      throw Error(family_->dbHeader.label, "field '" + def.name + "' holds no text");
    }
    if (IsAllZero(bytes)) return {};
    return TableTextToUtf8(family_->textCodePage, ReadBlob(family_->mb, family_->dbHeader.label,
                                                           DecodeBlobPointer(bytes), def.type));
  }

  void Set(RecordBytes& record, int field, const Value& value) const override {
    const FieldDef& def = CheckField(record, field);
    const auto at = offsets_[static_cast<std::size_t>(field)];
    std::span<std::uint8_t> out(record.data() + at,
                                offsets_[static_cast<std::size_t>(field) + 1] - at);
    try {
      EncodeField(def, value, out, family_->textCodePage);
    } catch (const RefusedError& e) {
      throw ValueRefusedError(messages::Message(messages::Id::EngineInTable,
                                                {messages::Text("file", family_->dbHeader.label),
                                                 messages::Wrapped("inner", e.Wording())}));
    }
  }

  void CheckWritable() override { CheckFamilyWritable(*family_); }

  RefillRoom RoomToRefill(std::span<const RecordBytes> records) override {
    family_->RefreshAllHeaders();
    return paradox::RoomToRefill(*family_, records);
  }
  std::uint64_t RoomToRewrite(std::span<const int> fields) override {
    family_->RefreshHeaders();
    return paradox::RoomToRewrite(*family_, fields);
  }

  std::unique_ptr<Batch> StartBatch() override {
    return std::make_unique<FamilyBatch>(*family_, false);
  }
  std::unique_ptr<Batch> StartOneChange() override {
    return std::make_unique<FamilyBatch>(*family_, true);
  }

  bool OneChangeWriteBegan() const override { return family_->batch.OneChangeWriteBegan(); }

  void EmptyRecords() override {
    // Every block goes: what the chain held no longer matters.
    family_->pendingChain.reset();
    EmptyOpenFamily(*family_);
  }

  std::unique_ptr<Cursor> OpenCursor(std::string_view indexName) override {
    if (indexName.empty()) return std::make_unique<PrimaryCursor>(*this);
    for (auto& index : family_->indexes) {
      if (SameName(index.def.name, indexName)) return std::make_unique<IndexCursor>(*this, index);
    }
    for (const auto& index : family_->unreadableIndexes) {
      if (!SameName(index.name, indexName)) continue;
      if (index.outOfDate)
        throw IndexOutOfDateError(Stated(messages::Id::EngineIndexOutOfDate, index.problem));
      throw FormatError(Stated(messages::Id::EngineDamaged, index.problem));
    }
    throw Error(
        messages::Say(messages::Id::EngineNoSuchIndex,
                      {{"file", family_->dbHeader.label}, {"index", std::string(indexName)}}));
  }

  std::span<const std::uint8_t> IdentityOf(const RecordBytes& record) const override {
    CheckSize(record);
    if (family_->keyBytes <= 0)
      throw Error(family_->dbHeader.label, "an unkeyed table's records have no key");
    return std::span<const std::uint8_t>(record).first(static_cast<std::size_t>(family_->keyBytes));
  }

  void WalkIndexIdentities(
      std::string_view indexName,
      const std::function<void(std::span<const std::uint8_t>)>& visit) override {
    if (indexName.empty()) throw Error(family_->dbHeader.label, "no secondary index named");
    for (auto& index : family_->indexes) {
      if (!SameName(index.def.name, indexName)) continue;
      // Refuses an index out of date as opening a cursor does; the walk below checks the chain
      // as it reads it, as a cursor's opening would have before (CheckWalkable).
      IndexCursor counted(*this, index, false);
      std::optional<ReadGuard> guard;
      family_->batch.HoldForRead();
      if (!family_->RegionHeld()) guard.emplace(*family_->db);
      WalkIdentities(*family_, index, visit);
      if (family_->access == Access::Exclusive || family_->access == Access::SoleWriter) {
        const Header& xh = index.xHeader;
        index.walkable =
            SecondaryIndex::WalkableStamp{xh.fileBlocks, xh.firstBlock, xh.lastBlock, xh.numRecords,
                                          family_->batch.Changes().made};
      }
      return;
    }
    OpenCursor(indexName);  // refuses an index it cannot read, or none of that name
  }

  ChangeCounts Changes() const override { return family_->batch.Changes(); }

  std::int64_t RecordCountOnDisk() override {
    family_->RefreshHeaders();
    return family_->dbHeader.numRecords;
  }

  std::vector<std::string> Check(const RecordVisit& visit, std::vector<std::string>* notes,
                                 std::string_view orderOf,
                                 const RecordVisit& visitIdentity) override {
    // Within a batch of its own the files' memory is trusted and read ahead; the region is held
    // shared throughout (no call in between gives it up), as a check through its own opening
    // holds it: no writer's change is seen half-made.
    FamilyBatch batch(*family_, false);
    family_->batch.WaitForReadHold();
    family_->RefreshAllHeaders();
    const SecondaryIndex* order = nullptr;
    for (const auto& index : family_->indexes) {
      if (!orderOf.empty() && SameName(index.def.name, orderOf)) order = &index;
    }
    return CheckOpenFamily(*family_, *this, visit, notes, order, visitIdentity);
  }

  StoredRecord Insert(const RecordBytes& record) override {
    family_->CheckChain();
    return InsertRecord(*family_, record);
  }

  void Rewrite(const RecordBytes& before, const RecordBytes& after) override {
    family_->CheckChain();
    RewriteRecord(*family_, before, after);
  }

  std::unique_ptr<RecordLock> LockRecord(const RecordBytes& record) override {
    return LockFamilyRecord(*family_, record);
  }

  Family& family() { return *family_; }
  const std::vector<std::size_t>& offsets() const { return offsets_; }

  // Exact search on the primary key's leading fields; falls back to reading the whole chain when
  // the sort order may place the text elsewhere than byte order says.
  bool FindByKey(std::span<const std::uint8_t> probe, int fieldCount, Place& place) {
    Family& f = *family_;
    const Header& h = f.dbHeader;
    const std::size_t bytes = offsets_[static_cast<std::size_t>(fieldCount)];
    const std::uint16_t start =
        f.px ? TreeSearch(*f.px, *f.pxHeader, probe.first(bytes), h.fileBlocks) : h.firstBlock;
    if (start != 0 && LowerBoundFrom(*f.db, h, start, probe, bytes, place) &&
        Compare(place.Record(h), probe, bytes) == 0) {
      return true;
    }
    // Byte order places the probe where the sort order does: it is not elsewhere in the chain.
    if (ByteOrderIsExact(KeyOrdering(h, fieldCount, h.label), probe)) return false;
    return ScanChain(
        *f.db, h,
        [&](std::span<const std::uint8_t> rec) { return Compare(rec, probe, bytes) == 0; }, place);
  }

 private:
  const FieldDef& CheckField(const RecordBytes& record, int field) const {
    CheckSize(record);
    if (field < 0 || static_cast<std::size_t>(field) >= family_->info.fields.size()) {
      throw Error(family_->dbHeader.label, "no field number " + std::to_string(field));
    }
    return family_->info.fields[static_cast<std::size_t>(field)];
  }
  void CheckSize(const RecordBytes& record) const {
    CheckRecordSize(family_->dbHeader, record.size());
  }
  std::span<const std::uint8_t> FieldBytes(const RecordBytes& record, int field) const {
    const auto at = offsets_[static_cast<std::size_t>(field)];
    return std::span<const std::uint8_t>(record).subspan(
        at, offsets_[static_cast<std::size_t>(field) + 1] - at);
  }

  std::unique_ptr<Family> family_;
  std::vector<std::size_t> offsets_;
};

// ---- primary order

PrimaryCursor::PrimaryCursor(FamilyTable& table) : table_(table), family_(table.family()) {}

bool PrimaryCursor::DoFirst() {
  family_.batch.HoldForRead();
  family_.RefreshHeaders();
  Place place;
  if (!LoadFrom(*family_.db, family_.dbHeader, family_.dbHeader.firstBlock, place.block)) {
    family_.ChainPassStarts(this, nullptr);
    return false;
  }
  Take(std::move(place));
  family_.ChainPassStarts(this, &place_.block);
  return true;
}

bool PrimaryCursor::DoNext() {
  if (!positioned_) return DoFirst();
  const bool moved = StepNext();
  if (!moved) family_.ChainPassEnds(this);
  return moved;
}

// Re-reads the current place; in a keyed table, finds the current key again when records moved.
// Returns false when the current record is gone; `place` then holds the record after it, if any
// (index -1 when there is none).
bool PrimaryCursor::Refind(Place& place) {
  const Header& h = family_.dbHeader;
  place.block.bytes = std::move(spare_);
  ReadBlockInto(*family_.db, h, place_.block.number, place.block);
  place.index = place_.index;
  if (family_.keyBytes == 0) return place.index < place.block.records;
  const std::size_t keyBytes = static_cast<std::size_t>(family_.keyBytes);
  if (place.index < place.block.records && Compare(place.Record(h), record_, keyBytes) == 0) {
    return true;
  }
  family_.RefreshHeaders();
  if (table_.FindByKey(record_, h.keyFields, place)) return true;
  const std::uint16_t start = family_.px
                                  ? TreeSearch(*family_.px, *family_.pxHeader,
                                               std::span(record_).first(keyBytes), h.fileBlocks)
                                  : h.firstBlock;
  if (start == 0 || !LowerBoundFrom(*family_.db, h, start, record_, keyBytes, place)) {
    place.index = -1;
  }
  return false;
}

std::span<const std::uint8_t> PrimaryCursor::CurrentBlockInMemory() {
  const Header& h = family_.dbHeader;
  if (family_.keyBytes == 0 || !family_.batch.Held()) return {};
  const auto view =
      family_.db->View(h.BlockOffset(place_.block.number), static_cast<std::size_t>(h.blockSize));
  if (view.size() < kBlockHeaderSize) return {};
  const BlockHeader header = ParseBlockHeader(h, place_.block.number, view);
  if (place_.index >= header.records || view.size() < header.LiveEnd(h.recordSize)) return {};
  const auto current = RecordInBlock(view, place_.index, h.recordSize);
  if (Compare(current, record_, static_cast<std::size_t>(family_.keyBytes)) != 0) return {};
  place_.block.next = header.next;
  place_.block.prev = header.prev;
  place_.block.records = header.records;
  return view;
}

bool PrimaryCursor::StepNext() {
  family_.batch.HoldForRead();
  if (!positioned_) return DoFirst();
  if (const auto view = CurrentBlockInMemory(); !view.empty()) {
    if (place_.index + 1 < place_.block.records) {
      ++place_.index;
      const auto next = RecordInBlock(view, place_.index, family_.dbHeader.recordSize);
      record_.assign(next.begin(), next.end());
      return true;
    }
    // The last record of its block: on to the next block that holds any, into the spare buffer.
    Place place;
    place.block.bytes = std::move(spare_);
    if (!LoadFrom(*family_.db, family_.dbHeader, place_.block.next, place.block)) {
      spare_ = std::move(place.block.bytes);
      return false;
    }
    TakeMeeting(std::move(place));
    return true;
  }
  Place place;
  if (family_.keyBytes == 0) {
    place.block = ReadBlock(*family_.db, family_.dbHeader, place_.block.number);
    place.index = place_.index;
    if (place.index >= place.block.records) place.index = place.block.records - 1;
    if (!Advance(*family_.db, family_.dbHeader, place)) return false;
    TakeMeeting(std::move(place));
    return true;
  }
  if (!Refind(place)) {
    if (place.index < 0) return false;
    TakeMeeting(std::move(place));  // the current record went away; the one after it is next
    return true;
  }
  if (!Advance(*family_.db, family_.dbHeader, place)) return false;
  TakeMeeting(std::move(place));
  return true;
}

const RecordBytes& PrimaryCursor::DoReload() {
  family_.batch.HoldForRead();
  if (!positioned_) throw Error(family_.dbHeader.label, "no current record");
  if (const auto view = CurrentBlockInMemory(); !view.empty()) {
    const auto current = RecordInBlock(view, place_.index, family_.dbHeader.recordSize);
    record_.assign(current.begin(), current.end());
    return record_;
  }
  Place place;
  if (!Refind(place)) {
    throw Error(family_.dbHeader.label, "the current record was deleted by another user");
  }
  Take(std::move(place));
  return record_;
}

bool PrimaryCursor::StandOnStored(const StoredRecord& stored) {
  if (family_.keyBytes == 0 || stored.block == 0) return SeekRecord(stored.record);
  // Where the store put it, as a search right after the store would find it; the next move or
  // read looks at the block again (CurrentBlockInMemory, Refind) and finds the record by its key
  // when it has moved or gone since. The block's links and count are read there too.
  place_.block.number = stored.block;
  place_.block.records = 0;
  place_.index = stored.slot;
  record_ = stored.record;
  positioned_ = true;
  return true;
}

bool PrimaryCursor::DoSeek(const RecordBytes& probe, int fieldCount) {
  family_.batch.HoldForRead();
  const Header& h = family_.dbHeader;
  if (h.keyFields == 0) throw Error(h.label, "the table has no primary index");
  if (fieldCount < 1 || fieldCount > h.keyFields || probe.size() != h.recordSize) {
    throw Error(h.label, "a search needs 1 to " + std::to_string(h.keyFields) + " key fields");
  }
  family_.RefreshHeaders();
  Place place;
  if (!table_.FindByKey(probe, fieldCount, place)) return false;
  Take(std::move(place));
  return true;
}

bool PrimaryCursor::DoSeekRecord(const RecordBytes& record) {
  family_.batch.HoldForRead();
  const Header& h = family_.dbHeader;
  if (h.keyFields > 0) return DoSeek(record, h.keyFields);
  family_.RefreshHeaders();
  Place place;
  if (!ScanChain(
          *family_.db, h,
          [&](std::span<const std::uint8_t> rec) {
            return Compare(rec, record, record.size()) == 0;
          },
          place)) {
    return false;
  }
  Take(std::move(place));
  return true;
}

// ---- secondary index order

IndexCursor::IndexCursor(FamilyTable& table, SecondaryIndex& index, bool walkable)
    : table_(table), family_(table.family()), index_(index) {
  xOffsets_ = FieldOffsets(index_.xHeader.fields);
  indexBytes_ = xOffsets_[static_cast<std::size_t>(index_.indexFields)];
  identityBytes_ = xOffsets_[static_cast<std::size_t>(index_.indexFields + index_.identityFields)];
  Settled(
      family_,
      [&] {
        if (walkable) {
          CheckWalkable();
        } else {
          family_.batch.HoldForRead();
          Refresh();
        }
      },
      [&] {});
}

void IndexCursor::CheckWalkable() {
  family_.batch.HoldForRead();
  Refresh();  // refuses an entry count other than the table's record count
  const Header& xh = index_.xHeader;
  // No other process may write a family opened for sole use or as its sole writer, and every
  // change of ours is counted: an index found walkable since, with the same counts, still is.
  const bool soleWriter =
      family_.access == Access::Exclusive || family_.access == Access::SoleWriter;
  const SecondaryIndex::WalkableStamp stamp{xh.fileBlocks, xh.firstBlock, xh.lastBlock,
                                            xh.numRecords, family_.batch.Changes().made};
  if (soleWriter && index_.walkable == stamp) return;
  index_.walkable.reset();
  try {
    // Block headers only: cheap enough for every walk, and what a walk follows.
    std::vector<std::string> linkProblems;
    WalkChain(*index_.x, xh, 0, &linkProblems);
    if (!linkProblems.empty())
      throw FormatError(Stated(messages::Id::EngineDamaged, linkProblems.front()));
  } catch (const FormatError& e) {
    std::string detail = e.what();
    if (detail.starts_with(xh.label + ": ")) detail.erase(0, xh.label.size() + 2);
    throw FormatError(
        xh.label, "the index '" + index_.def.name + "' is damaged and cannot be walked: " + detail);
  }
  if (soleWriter) index_.walkable = stamp;
}

void IndexCursor::Refresh() {
  const auto reload = [&] { family_.RefreshHeaders(index_); };
  reload();
  if (index_.xHeader.numRecords != family_.dbHeader.numRecords) {
    // A writer in another process may be between its writes to the table and to the index: read
    // again once it is done (it holds the write lock for the whole change).
    if (family_.RegionHeld()) {
      reload();  // under our own hold no writer of ours can be half-way
    } else {
      ReadGuard settled(*family_.db);
      reload();
    }
  }
  if (index_.xHeader.numRecords != family_.dbHeader.numRecords) {
    throw IndexOutOfDateError(index_.xHeader.label,
                              "the index '" + index_.def.name + "' is out of date (" +
                                  std::to_string(index_.xHeader.numRecords) + " entries for " +
                                  std::to_string(family_.dbHeader.numRecords) + " records)");
  }
}

bool IndexCursor::Take(Place place) {
  const auto entry = place.Record(index_.xHeader);
  record_ = Resolve(entry);
  entry_.assign(entry.begin(), entry.end());
  std::vector<std::uint8_t> old = std::move(place_.block.bytes);
  place_ = std::move(place);
  spare_ = std::move(old);
  positioned_ = true;
  return true;
}

RecordBytes IndexCursor::Resolve(std::span<const std::uint8_t> entry) {
  Family& f = family_;
  const Header& h = f.dbHeader;
  const auto& dbOffsets = table_.offsets();
  const auto fieldAt = [&](int xField) {
    const auto at = xOffsets_[static_cast<std::size_t>(xField)];
    return entry.subspan(at, xOffsets_[static_cast<std::size_t>(xField) + 1] - at);
  };
  // Whether a table record carries this entry's indexed values.
  const auto indexMatches = [&](std::span<const std::uint8_t> rec) {
    return EntryListsValues(index_, entry, xOffsets_, rec, dbOffsets, index_.indexFields);
  };
  const auto take = [&](std::span<const std::uint8_t> rec) {
    return RecordBytes(rec.begin(), rec.end());
  };

  Place place;
  if (f.keyBytes > 0) {
    const auto key = entry.subspan(indexBytes_, static_cast<std::size_t>(f.keyBytes));
    // The entry's block hint is not followed. The original engine leaves it naming the block the
    // record was in when the entry was last written (a split moves records without touching it),
    // and a block it names may since have left the chain with an old copy of the record still in
    // it: a record found there proves nothing. The primary index names the block that holds the
    // key now, at the cost of a descent through blocks mostly kept in memory.
    if (f.px && f.pxHeader) {
      try {
        const std::uint16_t block = TreeFind(*f.px, *f.pxHeader, key, h.fileBlocks);
        if (block != 0) {
          // Read into one reused buffer: this runs for every record of an index walk, and a block
          // allocated and cleared each time cost more than the read itself.
          thread_local std::vector<std::uint8_t> buffer;
          const auto bytes = BlockBytes(*f.db, h, block, buffer);
          const std::size_t got = bytes.size();
          if (got >= kBlockHeaderSize) {
            const int records = ParseBlockHeader(h, block, bytes).records;
            const std::size_t rs = h.recordSize;
            const std::size_t whole = std::min<std::size_t>(
                static_cast<std::size_t>(std::max(records, 0)), (got - kBlockHeaderSize) / rs);
            const auto live = bytes.subspan(kBlockHeaderSize, whole * rs);
            const int slot = FindKeyInBlock(live, rs, key);
            if (slot >= 0) return take(live.subspan(static_cast<std::size_t>(slot) * rs, rs));
          }
        }
      } catch (const FormatError&) {
        // A tree block another process changed meanwhile: the search below reads from the disk.
      }
    }
    RecordBytes probe(h.recordSize, 0);
    std::memcpy(probe.data(), key.data(), key.size());
    if (table_.FindByKey(probe, h.keyFields, place)) return take(place.Record(h));
  } else {
    // Unkeyed: the hint (block and place in it) is the only way to a record short of reading the
    // whole chain. What is found there is taken only when the block is still linked into the chain
    // and the record holds the entry's indexed values.
    const std::int64_t hint = GetFeInt(fieldAt(index_.hintField));
    const std::int64_t offset = GetFeInt(fieldAt(index_.hintOffsetField));
    if (hint >= 1 && hint <= h.fileBlocks) {
      try {
        const DataBlock block = ReadBlock(*f.db, h, static_cast<std::uint16_t>(hint));
        if (LinkedInChain(*f.db, h, block)) {
          for (std::int64_t i : {offset, offset / h.recordSize}) {
            if (i >= 0 && i < block.records &&
                indexMatches(block.Record(static_cast<int>(i), h.recordSize))) {
              return take(block.Record(static_cast<int>(i), h.recordSize));
            }
          }
        }
      } catch (const FormatError&) {
        // Stale hint: fall through to the search.
      }
    }
    if (ScanChain(*f.db, h, indexMatches, place)) return take(place.Record(h));
  }
  throw FormatError(index_.xHeader.label,
                    "the index '" + index_.def.name + "' lists a record the table does not hold");
}

bool IndexCursor::FindEntry(std::span<const std::uint8_t> probe, std::size_t bytes, bool needSafe,
                            Place& place) {
  const Header& xh = index_.xHeader;
  if (!index_.def.descending) {
    std::uint16_t start = xh.firstBlock;
    if (index_.y && index_.yHeader && index_.yHeader->numRecords > 0) {
      start = TreeSearch(*index_.y, *index_.yHeader, probe.first(bytes), xh.fileBlocks);
    }
    if (start != 0 && LowerBoundFrom(*index_.x, xh, start, probe, bytes, place) &&
        Compare(place.Record(xh), probe, bytes) == 0) {
      return true;
    }
    if (!needSafe) return false;
  }
  return ScanChain(
      *index_.x, xh,
      [&](std::span<const std::uint8_t> e) {
        return SameEntryKey(index_, xOffsets_, e, probe, bytes);
      },
      place);
}

bool IndexCursor::DoFirst() {
  CheckWalkable();
  Place place;
  if (!LoadFrom(*index_.x, index_.xHeader, index_.xHeader.firstBlock, place.block)) return false;
  return Take(std::move(place));
}

bool IndexCursor::DoNext() {
  family_.batch.HoldForRead();
  if (!positioned_) return DoFirst();
  const Header& xh = index_.xHeader;
  Place place;
  // Every step reads its block afresh (another process may have changed it); the buffer of the
  // block read before is reused rather than a new one allocated and cleared.
  place.block.bytes = std::move(spare_);
  ReadBlockInto(*index_.x, xh, place_.block.number, place.block);
  place.index = place_.index;
  if (place.index >= place.block.records ||
      Compare(place.Record(xh), entry_, identityBytes_) != 0) {
    // Entries moved since the last call: find the current one again.
    Refresh();
    if (!FindEntry(entry_, identityBytes_, true, place)) {
      if (index_.def.descending ||
          !LowerBoundFrom(*index_.x, xh, xh.firstBlock, entry_, identityBytes_, place)) {
        return false;
      }
      return Take(std::move(place));
    }
  }
  if (!Advance(*index_.x, xh, place)) return false;
  return Take(std::move(place));
}

const RecordBytes& IndexCursor::DoReload() {
  family_.batch.HoldForRead();
  if (!positioned_) throw Error(family_.dbHeader.label, "no current record");
  record_ = Resolve(entry_);
  return record_;
}

bool IndexCursor::DoSeek(const RecordBytes& probe, int fieldCount) {
  family_.batch.HoldForRead();
  if (fieldCount < 1 || fieldCount > index_.indexFields ||
      probe.size() != family_.dbHeader.recordSize) {
    throw Error(index_.xHeader.label, "a search needs 1 to " + std::to_string(index_.indexFields) +
                                          " fields of index '" + index_.def.name + "'");
  }
  Refresh();
  bool folded = true;
  const auto prefix = IndexedValues(index_, table_.offsets(), probe, fieldCount, folded);
  const bool safe =
      folded &&
      ByteOrderIsExact(KeyOrdering(index_.xHeader, fieldCount, index_.xHeader.label), prefix);
  Place place;
  if (!FindEntry(prefix, prefix.size(), !safe, place)) return false;
  return Take(std::move(place));
}

bool IndexCursor::DoSeekRecord(const RecordBytes& record) {
  family_.batch.HoldForRead();
  Refresh();
  bool folded = true;
  auto prefix = IndexedValues(index_, table_.offsets(), record, index_.indexFields, folded);
  Place place;
  if (family_.keyBytes > 0) {
    prefix.insert(prefix.end(), record.begin(), record.begin() + family_.keyBytes);
    if (!FindEntry(prefix, prefix.size(), true, place)) return false;
    return Take(std::move(place));
  }
  // Unkeyed: entries carry no copy of the record, so compare what each equal entry resolves to.
  const Header& xh = index_.xHeader;
  const bool found = ScanChain(
      *index_.x, xh,
      [&](std::span<const std::uint8_t> e) {
        return SameEntryKey(index_, xOffsets_, e, prefix, prefix.size()) && Resolve(e) == record;
      },
      place);
  return found && Take(std::move(place));
}

}  // namespace

std::unique_ptr<Table> Table::Open(const std::filesystem::path& folder, std::string_view fileName,
                                   Access access, ChainCheck chainCheck) {
  return std::make_unique<FamilyTable>(
      OpenFamily(folder, fileName, access, false, chainCheck == ChainCheck::ByFirstPass));
}

}  // namespace paradox
