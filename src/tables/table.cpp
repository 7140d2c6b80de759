/*
 * Presents one stored table as a dataset with a current record, an edit buffer and a state. Open
 * binds the declared fields and places a cursor; moving copies the cursor's record into `current`,
 * while Insert and Edit fill `pending`, which field assignments change and Post stores. Moving,
 * seeking by key or switching index first settles an unfinished record: a modified one is stored,
 * an untouched one dropped. Close and Cancel drop it in either case. Batch scopes are counted in
 * the shared Impl, so they may begin before the table is opened.
 */
#include "tables/table.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <utility>

#include "paradox/check.h"
#include "paradox/table.h"
#include "platform/decimal_separator.h"
#include "tables/database_location.h"
#include "tables/field_kinds.h"
#include "tables/float_text.h"
#include "tables/stored_layout.h"
#include "tables/table_impl.h"

namespace tables {
namespace {

const messages::Message kClosedDataset(messages::Id::TablesClosedDataset);
const messages::Message kOpenDataset(messages::Id::TablesOpenDataset);
const messages::Message kNoIndex(messages::Id::TablesNoIndex);
const messages::Message kReadOnlyDatasetMessage(messages::Id::TablesReadOnlyDataset);

messages::Message CannotAccessField(const std::string& field, const char* type) {
  return messages::Say(messages::Id::TablesCannotAccessField, {{"field", field}, {"type", type}});
}

messages::Message FieldNotFound(const std::string& field) {
  return messages::Say(messages::Id::TablesFieldNotFound, {{"field", field}});
}

// Folds ASCII letters only; an accented letter in a field or index name has to match exactly.
bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return lower(x) == lower(y); });
}

// How a stored field that no component declares takes a key value.
FieldClass ClassOfStoredKind(paradox::FieldType type) {
  switch (type) {
    case paradox::FieldType::Number:
    case paradox::FieldType::Money:
      return FieldClass::Float;
    case paradox::FieldType::Short:
    case paradox::FieldType::Long:
    case paradox::FieldType::Autoinc:
      return FieldClass::Integer;
    case paradox::FieldType::Date:
      return FieldClass::Date;
    case paradox::FieldType::Time:
      return FieldClass::Time;
    case paradox::FieldType::Timestamp:
      return FieldClass::DateTime;
    case paradox::FieldType::Logical:
      return FieldClass::Boolean;
    default:
      // Kinds without a case of their own end here: BLOB kinds as Blob, the rest, such as Alpha,
      // Bcd and Bytes, as String.
      return paradox::IsBlob(type) ? FieldClass::Blob : FieldClass::String;
  }
}

// Runs `op`, which reads in the selected index's order. An index out of date is no damage the
// program could mend, and nothing of ours may rebuild it: the shop's own tool for it is named.
template <typename Impl, typename Op>
decltype(auto) InIndexOrder(const Impl& d, Op op) {
  // The result of `op` passes through with its exact type. Only the out-of-date index error is
  // reworded; other exceptions travel on to the caller's handler.
  try {
    return op();
  } catch (const paradox::IndexOutOfDateError& e) {
    d.Fail(messages::Message(messages::Id::TablesIndexRebuildTool,
                             {messages::Wrapped("inner", e.Wording())}));
  }
}

}  // namespace

// ---- Impl ----

void TTable::Impl::Fail(messages::Message reason) const {
  // Always throws. Callers such as FieldByName and ValueFromText end with this call instead of a
  // return value.
  throw TableError(messages::Message(
      messages::Id::TablesComponent,
      {messages::Text("component", name), messages::Wrapped("reason", std::move(reason))}));
}

void TTable::Impl::CheckActive() const {
  if (state == DataSetState::Inactive) Fail(kClosedDataset);
}

void TTable::Impl::CheckInactive() const {
  if (state != DataSetState::Inactive) Fail(kOpenDataset);
}

void TTable::Impl::CheckCanModify() const {
  // Uses `table` without a test, so callers make sure the dataset is active first.
  if (table->ReadOnly()) Fail(kReadOnlyDatasetMessage);
}

void TTable::Impl::CheckEditing() const {
  if (state != DataSetState::Insert && state != DataSetState::Edit) {
    Fail(messages::Message(messages::Id::TablesNotEditing));
  }
}

// Leaves `current` and `hasRecord` alone, so reads fall back to the record that was current before
// the edit. In the Inactive state it changes no state, which lets Cancel be called at any time.
void TTable::Impl::DropPending() {
  pending.clear();
  editBefore.clear();
  modified = false;
  lock.reset();
  if (state == DataSetState::Insert || state == DataSetState::Edit) state = DataSetState::Browse;
}

void TTable::Impl::Settle() {
  if (state != DataSetState::Insert && state != DataSetState::Edit) return;
  // `modified` is set only by a field assignment, so an Insert followed directly by Next adds no
  // blank record. If Store throws, the record stays pending and the move that asked for settling
  // does not happen.
  if (modified) {
    Store();
  } else {
    DropPending();
  }
}

// Inserts or rewrites `pending`, then makes `current`, the cursor and `eof` agree again. When the
// engine refuses, the exception leaves before DropPending, so the buffer, the lock and the state
// survive for a correction or a Cancel.
void TTable::Impl::Store() {
  paradox::StoredRecord stored;
  if (state == DataSetState::Insert) {
    stored = table->Insert(pending);
  } else {
    // Hands over both the bytes read under the lock and the new ones, so the engine can tell which
    // record is meant and what changed in it.
    table->Rewrite(editBefore, pending);
  }
  // Stored: from here on nothing may leave the record pending, or a retry would store it twice.
  const bool edited = state == DataSetState::Edit;
  // Has to come before DropPending, which clears `pending`; after an edit these bytes become
  // `current`.
  if (edited) stored.record = std::move(pending);
  DropPending();
  if (edited) {
    // The engine rewrites a record only when no key or indexed field changed, so the record
    // keeps its place in every order and the cursor still stands on it.
    current = std::move(stored.record);
    hasRecord = true;
  } else if (cursor->StandOnStored(stored)) {
    // Where the store put it: in the primary order without a search, which a refill would make
    // thousands of times for nothing.
    current = cursor->Record();
    hasRecord = true;
  } else if (!hasRecord) {
    // The order does not hold the record (an index that is not maintained); the first record
    // of the order is the nearest current record there is.
    hasRecord = cursor->First();
    if (hasRecord) current = cursor->Record();
  } else {
    // Back onto the record that was current, so that the cursor and `current` agree again.
    if (!cursor->SeekRecord(current)) {
      // The former record can no longer be found in this order, so the first one becomes current,
      // or none if the order is empty.
      hasRecord = cursor->First();
      if (hasRecord) current = cursor->Record();
    }
  }
  // A store also clears an `eof` left by an earlier Next, provided there is a current record.
  eof = !hasRecord;
}

void TTable::Impl::StartInsert() {
  // `current` is not touched, so cancelling the insert returns to the record that was current.
  pending = table->BlankRecord();
  editBefore.clear();
  modified = false;
  state = DataSetState::Insert;
}

// Picks the buffer that field reads see: during an insert or edit the pending one, so an assigned
// value reads back before it is posted. The pointer refers to a buffer inside Impl and must not be
// kept across a move or a store.
const paradox::RecordBytes* TTable::Impl::ReadableRecord() const {
  switch (state) {
    case DataSetState::Insert:
    case DataSetState::Edit:
      return &pending;
    case DataSetState::Browse:
      return hasRecord ? &current : nullptr;
    case DataSetState::Inactive:
      return nullptr;
  }
  return nullptr;
}

paradox::Value TTable::Impl::Read(const TField& field) const {
  const paradox::RecordBytes* record = ReadableRecord();
  // No current record, or a field not bound because the table is closed (`stored_` is -1), reads
  // as a null value, not as an error.
  if (record == nullptr || field.stored_ < 0) return std::monostate{};
  return Translated([&] { return table->Get(*record, field.stored_); });
}

void TTable::Impl::Write(const TField& field, const paradox::Value& value) {
  CheckEditing();
  // A refused value must leave the field as it was, whatever the engine did to the buffer. The
  // copy's buffer is kept: a fresh one per assignment was a record-sized allocation per field.
  assigning.assign(pending.begin(), pending.end());
  Translated([&] { table->Set(assigning, field.stored_, value); });
  // Reached only if Set did not throw. The swap leaves the old bytes in `assigning`, whose memory
  // the next assignment uses again.
  pending.swap(assigning);
  modified = true;
}

// Converts text to the value a field of the given class would hold; KeyProbe and RoomToRefill
// build their key records with it. `stored` must be a valid stored field number, since the string
// case looks up that field's definition.
paradox::Value TTable::Impl::ValueFromText(FieldClass fieldClass, int declaredSize, int stored,
                                           const std::string& fieldName,
                                           std::string_view text) const {
  switch (fieldClass) {
    case FieldClass::String: {
      std::size_t limit = text.size();
      if (declaredSize > 0) limit = std::min(limit, static_cast<std::size_t>(declaredSize));
      // The stored field is what holds the text; the platform cuts to it as well.
      const auto& def = table->Info().fields.at(static_cast<std::size_t>(stored));
      if (def.type == paradox::FieldType::Alpha) {
        // The smaller of the two sizes wins: a text of 12 characters with a declared size of 10
        // and a stored size of 8 is cut to 10 first, then to 8.
        limit = std::min(limit, static_cast<std::size_t>(std::max(def.size, 0)));
      }
      return std::string(text.substr(0, limit));
    }
    case FieldClass::Float: {
      // Empty text means null here, neither zero nor a conversion error; the integer case does the
      // same.
      if (text.empty()) return std::monostate{};
      auto number = ParseFloatText(text, platform::DecimalSeparator());
      if (!number) {
        throw NotAFloat(std::string(text), fieldName);
      }
      return *number;
    }
    case FieldClass::Integer: {
      if (text.empty()) return std::monostate{};
      auto number = ParseIntegerText(text);
      if (!number) {
        throw NotAnInteger(std::string(text), fieldName);
      }
      // ParseIntegerText has already refused anything outside 32 bits, such as 2147483648, so the
      // cast loses nothing.
      return static_cast<std::int32_t>(*number);
    }
    case FieldClass::Memo:
    case FieldClass::Blob:
      return std::string(text);
    default:
      break;
  }
  Fail(CannotAccessField(fieldName, "String"));
}

// Gives the stored number of the first field of the selected order, or -1 if there is none. With
// no index name that is field 0 of a keyed table, because Paradox keys start at the first field.
int TTable::Impl::IndexLeadingField() const {
  if (indexName.empty()) return table->Info().keyFields > 0 ? 0 : -1;
  for (const auto& index : table->Info().indexes) {
    if (SameNameIgnoringCase(index.name, indexName)) {
      return index.fields.empty() ? -1 : index.fields.front();
    }
  }
  return -1;
}

// ---- TTable ----

TTable::TTable(std::string name, std::string tableName, std::vector<FieldDecl> fields)
    : impl_(std::make_unique<Impl>()) {
  // Only names and declarations are kept here; no file is touched before Open, and the fields stay
  // unbound until then.
  impl_->name = std::move(name);
  impl_->tableName = std::move(tableName);
  for (auto& decl : fields)
    impl_->fields.push_back(std::make_unique<TField>(*this, std::move(decl)));
}

TTable::~TTable() {
  try {
    Close();
  } catch (...) {
    // Reported by Close when it is called; a table destroyed on the way out of a failure has
    // nobody left to tell.
  }
}

const std::string& TTable::Name() const { return impl_->name; }
const std::string& TTable::TableName() const { return impl_->tableName; }
const std::string& TTable::DatabaseName() const { return impl_->databaseName; }

void TTable::SetDatabaseName(const std::string& name) {
  // Setting the name it already has is accepted even on an open table; only a real change requires
  // a closed one.
  if (name == impl_->databaseName) return;
  impl_->CheckInactive();
  impl_->databaseName = name;
}

bool TTable::Exclusive() const { return impl_->exclusive; }

void TTable::SetExclusive(bool exclusive) {
  impl_->CheckInactive();
  impl_->exclusive = exclusive;
}

void TTable::SetReadOnly(bool readOnly) {
  impl_->CheckInactive();
  impl_->readOnly = readOnly;
}

bool TTable::SoleWriter() const { return impl_->soleWriter; }

void TTable::SetSoleWriter(bool soleWriter) {
  impl_->CheckInactive();
  impl_->soleWriter = soleWriter;
}

void TTable::SetChainCheckedByFirstPass(bool byFirstPass) { impl_->chainByFirstPass = byFirstPass; }

const std::string& TTable::IndexName() const { return impl_->indexName; }

void TTable::SetIndexName(const std::string& name) try {
  Impl& d = *impl_;
  // On a closed table the name is only remembered; Open is where a wrong one shows.
  if (d.state == DataSetState::Inactive) {
    d.indexName = name;
    return;
  }
  d.Settle();
  if (name == d.indexName) return;
  // The new cursor is opened and positioned before any member changes, so a failure leaves the
  // dataset on its old index and record.
  auto cursor = InIndexOrder(d, [&] { return d.table->OpenCursor(name); });
  const bool found = InIndexOrder(
      d, [&] { return (d.hasRecord && cursor->SeekRecord(d.current)) || cursor->First(); });
  d.cursor = std::move(cursor);
  d.indexName = name;
  d.hasRecord = found;
  if (found) d.current = d.cursor->Record();
  d.eof = !found;
} catch (...) {
  TranslateEngineFailure();
}

// Does its checking on local variables and hands them to the members at the end, so a missing
// field, a mismatched kind or an unusable index leaves the dataset inactive. Calling it on an open
// table does nothing.
void TTable::Open() try {
  Impl& d = *impl_;
  if (d.state != DataSetState::Inactive) return;
  // The request holds for a single opening: it is used up here even if this attempt fails, and the
  // next Open checks the chain at opening again.
  const bool chainByFirstPass = std::exchange(d.chainByFirstPass, false);

  const auto folder = ResolveDatabaseFolder(d.databaseName, d.tableName, DefaultAliasFiles());
  // If several modes are set, read-only goes before exclusive, and exclusive before sole writer;
  // plain shared writing is what remains.
  auto table = paradox::Table::Open(folder, d.tableName,
                                    d.readOnly     ? paradox::Access::Read
                                    : d.exclusive  ? paradox::Access::Exclusive
                                    : d.soleWriter ? paradox::Access::SoleWriter
                                                   : paradox::Access::Write,
                                    chainByFirstPass ? paradox::Table::ChainCheck::ByFirstPass
                                                     : paradox::Table::ChainCheck::AtOpening);

  // Every declared field is bound before anything is read, so a table that lacks one fails
  // without reading a record.
  std::vector<int> stored;
  for (const auto& field : d.fields) {
    const FieldDecl& decl = field->Declaration();
    const int index = table->FieldIndex(decl.name);
    if (index < 0) d.Fail(FieldNotFound(decl.name));
    const auto type = table->Info().fields.at(static_cast<std::size_t>(index)).type;
    if (!KindsMatch(decl.fieldClass, type)) {
      d.Fail(messages::Say(messages::Id::TablesTypeMismatch,
                           {{"field", decl.name},
                            {"expected", std::string(FieldClassName(decl.fieldClass))},
                            {"actual", std::string(StoredKindName(type))}}));
    }
    // Kept in the order of `d.fields`, because the loop that binds the fields pairs the two by
    // position.
    stored.push_back(index);
  }

  auto cursor = InIndexOrder(d, [&] { return table->OpenCursor(d.indexName); });
  const bool any = InIndexOrder(d, [&] { return cursor->First(); });
  paradox::RecordBytes current = any ? cursor->Record() : paradox::RecordBytes{};

  for (std::size_t i = 0; i < d.fields.size(); ++i) d.fields[i]->stored_ = stored[i];
  d.table = std::move(table);
  // A scope entered while the table was closed could only raise the count, so its batch starts
  // now, in the form the scope asked for.
  if (d.batches > 0) d.batch = d.oneChange ? d.table->StartOneChange() : d.table->StartBatch();
  d.cursor = std::move(cursor);
  d.current = std::move(current);
  d.hasRecord = any;
  d.eof = !any;
  d.state = DataSetState::Browse;
} catch (...) {
  TranslateEngineFailure();
}

// Closes the table even if the batch cannot be written: the failure is held back, everything is
// released and reset, and only then is it thrown again. A pending record is dropped, not stored,
// so callers post it first if they want it kept.
void TTable::Close() try {
  Impl& d = *impl_;
  if (d.state == DataSetState::Inactive) return;
  d.DropPending();
  d.cursor.reset();
  // What the batch kept in memory is written now, so that a failing write is reported here.
  std::exception_ptr failure;
  if (d.batch) {
    try {
      d.batch->Finish();
    } catch (...) {
      failure = std::current_exception();
    }
  }
  d.batch.reset();
  // Taken after the batch has finished and before the table goes, so that Changes can still answer
  // once it is closed.
  d.closedChanges = d.table->Changes();
  d.table.reset();
  for (auto& field : d.fields) field->stored_ = -1;
  d.current.clear();
  d.hasRecord = false;
  d.eof = true;
  d.state = DataSetState::Inactive;
  if (failure) std::rethrow_exception(failure);
} catch (...) {
  TranslateEngineFailure();
}

bool TTable::Active() const { return impl_->state != DataSetState::Inactive; }

bool TTable::ReadOnly() const { return Active() && impl_->table->ReadOnly(); }

DataSetState TTable::State() const { return impl_->state; }

void TTable::EmptyTable(bool justRead) try {
  Impl& d = *impl_;
  d.CheckInactive();
  const auto folder = ResolveDatabaseFolder(d.databaseName, d.tableName, DefaultAliasFiles());
  paradox::Table::Empty(
      folder, d.tableName,
      justRead ? paradox::Table::ChainCheck::ByFirstPass : paradox::Table::ChainCheck::AtOpening);
} catch (...) {
  TranslateEngineFailure();
}

void TTable::EmptyOpenTable() try {
  Impl& d = *impl_;
  d.CheckActive();
  // Dropped, not settled: storing a record just before the table is emptied would be pointless.
  d.DropPending();
  d.table->EmptyRecords();
  // The old cursor belongs to records that are gone, so a new one is opened on the same index. The
  // dataset stays open with no current record.
  d.cursor = InIndexOrder(d, [&] { return d.table->OpenCursor(d.indexName); });
  d.current.clear();
  d.hasRecord = false;
  d.eof = true;
} catch (...) {
  TranslateEngineFailure();
}

bool TTable::ChangeWriteBegan() const {
  const Impl& d = *impl_;
  // A closed table answers true: Close finishes its batch, so the write can no longer be taken as
  // not begun.
  return !d.table || d.table->OneChangeWriteBegan();
}

void TTable::RebuildTable() try {
  Impl& d = *impl_;
  d.CheckInactive();
  const auto folder = ResolveDatabaseFolder(d.databaseName, d.tableName, DefaultAliasFiles());
  paradox::Table::Rebuild(folder, d.tableName, StoredLayout(*this));
} catch (...) {
  TranslateEngineFailure();
}

void TTable::CheckWritable() try {
  Impl& d = *impl_;
  // Owns the table opened just for this check and must outlive `table`, which points either to it
  // or to the one already open.
  std::unique_ptr<paradox::Table> closedTable;
  paradox::Table* table = d.table.get();
  if (d.state == DataSetState::Inactive) {
    const auto folder = ResolveDatabaseFolder(d.databaseName, d.tableName, DefaultAliasFiles());
    closedTable = paradox::Table::Open(folder, d.tableName, paradox::Access::Write);
    table = closedTable.get();
  }
  try {
    table->CheckWritable();
  } catch (const paradox::RefusedError& e) {
    d.Fail(e.Wording());
  }
} catch (...) {
  TranslateEngineFailure();
}

namespace {

// The stored bytes of field `field` in `record`.
std::string FieldBytesOf(const paradox::Table& table, const paradox::RecordBytes& record,
                         int field) {
  const std::vector<std::size_t> offsets = paradox::FieldOffsets(table.Info().fields);
  const std::size_t at = offsets[static_cast<std::size_t>(field)];
  // FieldOffsets gives one entry more than there are fields, so the last field has an end as well.
  // An Alpha of 20 followed by a Long of 4 gives 0, 20 and 24, and field 1 is the four bytes from
  // 20.
  const std::size_t end = offsets[static_cast<std::size_t>(field) + 1];
  return std::string(reinterpret_cast<const char*>(record.data()) + at, end - at);
}

}  // namespace

// Builds a blank record with just the leading field of the selected order filled in, and returns
// that field's number through `keyField`. FindKey seeks with the record; KeyBytes cuts the field's
// bytes out of it. The table must be open.
paradox::RecordBytes TTable::Impl::KeyProbe(const std::string& value, int& keyField) const {
  keyField = IndexLeadingField();
  if (keyField < 0) Fail(kNoIndex);

  const auto& def = table->Info().fields.at(static_cast<std::size_t>(keyField));
  FieldClass fieldClass = ClassOfStoredKind(def.type);
  int declaredSize = 0;
  std::string fieldName = def.name;
  for (const auto& field : fields) {
    // A declaration takes precedence over the stored kind, so its class and size decide how the
    // text is converted. An undeclared key falls back on its stored kind: a Money key, for
    // instance, is read as a Float.
    if (field->stored_ == keyField) {
      fieldClass = field->Declaration().fieldClass;
      declaredSize = field->Declaration().size;
      fieldName = field->FieldName();
      break;
    }
  }

  paradox::RecordBytes probe = table->BlankRecord();
  const paradox::Value key = ValueFromText(fieldClass, declaredSize, keyField, fieldName, value);
  table->Set(probe, keyField, key);
  return probe;
}

bool TTable::FindKey(const std::string& value) try {
  Impl& d = *impl_;
  d.CheckActive();
  d.Settle();
  int keyField = -1;
  const paradox::RecordBytes probe = d.KeyProbe(value, keyField);
  // Only one field is compared, the one KeyProbe filled. On a miss `current`, `hasRecord` and
  // `eof` keep their values.
  if (!d.cursor->Seek(probe, 1)) return false;
  d.current = d.cursor->Record();
  d.hasRecord = true;
  d.eof = false;
  return true;
} catch (...) {
  TranslateEngineFailure();
}

// Turns a value that cannot be converted or is refused into an outcome with its message; other
// failures, such as a closed table, still throw.
RecordOutcome TTable::SeekKey(const std::string& value) {
  try {
    return {FindKey(value) ? RecordOutcome::Kind::Done : RecordOutcome::Kind::NotFound, {}};
  } catch (const ConversionError& e) {
    return {RecordOutcome::Kind::NotConverted, e.what()};
  } catch (const ValueRefusedError& e) {
    return {RecordOutcome::Kind::Refused, e.what()};
  }
}

RecordOutcome TTable::InsertRecord(std::span<const FieldText> values) {
  // Stays outside the try: it may first store an earlier pending record, and if that fails, this
  // call must not cancel that record.
  Insert();
  // Left pending, a refused record would be stored by the next operation, or tried again by every
  // later one.
  try {
    for (const FieldText& value : values) value.field->SetAsString(value.text);
    Post();
    return {};
  } catch (const ConversionError& e) {
    Cancel();
    return {RecordOutcome::Kind::NotConverted, e.what()};
  } catch (const ValueRefusedError& e) {
    Cancel();
    return {RecordOutcome::Kind::Refused, e.what()};
  } catch (...) {
    Cancel();
    throw;
  }
}

// Gives the bytes the key text would have when stored, in the form CurrentKeyBytes returns, so the
// two can be compared directly. It neither moves the cursor nor settles a pending record.
std::string TTable::KeyBytes(const std::string& value) try {
  Impl& d = *impl_;
  d.CheckActive();
  int keyField = -1;
  const paradox::RecordBytes probe = d.KeyProbe(value, keyField);
  return FieldBytesOf(*d.table, probe, keyField);
} catch (...) {
  TranslateEngineFailure();
}

std::string TTable::CurrentKeyBytes() const try {
  const Impl& d = *impl_;
  d.CheckActive();
  if (!d.hasRecord) d.Fail(messages::Message(messages::Id::TablesNoCurrentRecord));
  const int keyField = d.IndexLeadingField();
  if (keyField < 0) d.Fail(kNoIndex);
  return FieldBytesOf(*d.table, d.current, keyField);
} catch (...) {
  TranslateEngineFailure();
}

void TTable::Insert() try {
  Impl& d = *impl_;
  d.CheckActive();
  // Comes before StartInsert, which overwrites `pending` and would lose a modified record.
  d.Settle();
  d.CheckCanModify();
  d.StartInsert();
} catch (...) {
  TranslateEngineFailure();
}

void TTable::Edit() try {
  Impl& d = *impl_;
  // A second Edit keeps the lock and the values already assigned; starting again would throw them
  // away.
  if (d.state == DataSetState::Insert || d.state == DataSetState::Edit) return;
  d.CheckActive();
  d.editFoundChanges = false;
  // The platform starts a new record when there is none to edit.
  if (!d.hasRecord) {
    Insert();
    return;
  }
  d.CheckCanModify();
  // Lock first, then read: what the store writes back is what the record held under the lock.
  auto lock = d.table->LockRecord(d.current);
  paradox::RecordBytes fresh = d.cursor->Reload();
  // Compared before `current` is replaced: a difference means the record was changed after this
  // dataset last read it.
  d.editFoundChanges = fresh != d.current;
  d.current = fresh;
  d.editBefore = fresh;
  // Moved last, because the two copies above still need the bytes.
  d.pending = std::move(fresh);
  d.lock = std::move(lock);
  d.modified = false;
  d.state = DataSetState::Edit;
} catch (...) {
  TranslateEngineFailure();
}

bool TTable::EditFoundChanges() const { return impl_->editFoundChanges; }

void TTable::Post() try {
  Impl& d = *impl_;
  d.CheckEditing();
  d.Store();
} catch (...) {
  TranslateEngineFailure();
}

void TTable::Cancel() { impl_->DropPending(); }

void TTable::First() try {
  Impl& d = *impl_;
  d.CheckActive();
  d.Settle();
  d.hasRecord = InIndexOrder(d, [&] { return d.cursor->First(); });
  if (d.hasRecord) d.current = d.cursor->Record();
  d.eof = !d.hasRecord;
} catch (...) {
  TranslateEngineFailure();
}

void TTable::Next() try {
  Impl& d = *impl_;
  d.CheckActive();
  d.Settle();
  // With three records, First and two calls of Next stand on the third; one more call sets `eof`
  // but leaves the third as `current`, so it can still be read.
  if (d.hasRecord && InIndexOrder(d, [&] { return d.cursor->Next(); })) {
    d.current = d.cursor->Record();
    d.eof = false;
  } else {
    d.eof = true;
  }
} catch (...) {
  TranslateEngineFailure();
}

bool TTable::Eof() const { return impl_->eof; }

std::int64_t TTable::RecordCount() const {
  // Taken from the table information held in memory, and 0 when closed; RecordCountOnDisk asks the
  // engine instead.
  return impl_->table ? impl_->table->Info().recordCount : 0;
}

std::int64_t TTable::RecordCountOnDisk() try {
  Impl& d = *impl_;
  d.CheckActive();
  return d.table->RecordCountOnDisk();
} catch (...) {
  TranslateEngineFailure();
}

std::string TTable::CurrentIdentity() const try {
  const Impl& d = *impl_;
  d.CheckActive();
  if (!d.hasRecord) d.Fail(messages::Message(messages::Id::TablesNoCurrentRecord));
  const auto identity = d.table->IdentityOf(d.current);
  return std::string(identity.begin(), identity.end());
} catch (...) {
  TranslateEngineFailure();
}

std::string_view TTable::CurrentStoredRecord() const {
  const Impl& d = *impl_;
  d.CheckActive();
  if (!d.hasRecord) d.Fail(messages::Message(messages::Id::TablesNoCurrentRecord));
  // A view of `current`, not a copy: moving, storing or closing makes it invalid or changes what
  // it shows.
  return std::string_view(reinterpret_cast<const char*>(d.current.data()), d.current.size());
}

const paradox::TableInfo& TTable::StoredInfo() const try {
  const Impl& d = *impl_;
  d.CheckActive();
  // Refers into the open table, so the reference ends with Close.
  return d.table->Info();
} catch (...) {
  TranslateEngineFailure();
}

void TTable::WalkIndexIdentities(const std::string& indexName,
                                 const std::function<void(std::string_view)>& visit) try {
  Impl& d = *impl_;
  d.CheckActive();
  InIndexOrder(d, [&] {
    d.table->WalkIndexIdentities(indexName, [&](std::span<const std::uint8_t> identity) {
      // The visitor gets a view of the engine's bytes and has to copy whatever it wants to keep.
      // The dataset's own position is not changed.
      visit(std::string_view(reinterpret_cast<const char*>(identity.data()), identity.size()));
    });
  });
} catch (...) {
  TranslateEngineFailure();
}

std::vector<std::string> TTable::CheckWhole(
    const std::function<void()>& atRecord, const std::string& orderOf,
    const std::function<void(std::string_view)>& visitIdentity) try {
  Impl& d = *impl_;
  d.CheckActive();
  // Besides storing a modified record, this brings the dataset back to Browse, where field reads
  // use `current`; the visits below rely on it.
  d.Settle();
  paradox::RecordVisit visit;
  if (atRecord) {
    visit = [&](std::span<const std::uint8_t> record) {
      // Each visited record becomes the current one, so `atRecord` can read it through the
      // ordinary fields.
      d.current.assign(record.begin(), record.end());
      d.hasRecord = true;
      d.eof = false;
      atRecord();
    };
  }
  paradox::RecordVisit identities;
  if (visitIdentity) {
    identities = [&](std::span<const std::uint8_t> identity) {
      visitIdentity(
          std::string_view(reinterpret_cast<const char*>(identity.data()), identity.size()));
    };
  }
  std::vector<std::string> problems;
  try {
    problems = d.table->Check(visit, nullptr, orderOf, identities);
  } catch (...) {
    // The cursor did not follow the visits, so `current` must not pass for its position. After
    // success or failure alike, the caller has to move, for example with First, before reading
    // again.
    d.hasRecord = false;
    d.eof = true;
    throw;
  }
  d.hasRecord = false;
  d.eof = true;
  return problems;
} catch (...) {
  TranslateEngineFailure();
}

paradox::RefillRoom TTable::RoomToRefill(const std::string& keyField,
                                         const std::vector<std::string>& keys) try {
  Impl& d = *impl_;
  d.CheckActive();
  TField& field = FieldByName(keyField);
  std::vector<paradox::RecordBytes> records;
  records.reserve(keys.size());
  for (const std::string& key : keys) {
    paradox::RecordBytes record = d.table->BlankRecord();
    try {
      d.table->Set(record, field.stored_,
                   d.ValueFromText(field.Declaration().fieldClass, field.Declaration().size,
                                   field.stored_, field.Declaration().name, key));
    } catch (const ConversionError&) {
      // A key that cannot be converted, or that the engine refuses, could not be stored by a
      // refill either, so it is left out of the estimate.
      continue;
    } catch (const paradox::RefusedError&) {
      continue;
    }
    records.push_back(std::move(record));
  }
  return d.table->RoomToRefill(records);
} catch (...) {
  TranslateEngineFailure();
}

std::uint64_t TTable::RoomToRewrite(const std::vector<std::string>& fieldNames) try {
  Impl& d = *impl_;
  d.CheckActive();
  std::vector<int> fields;
  for (const std::string& name : fieldNames) {
    // Looked up among the stored fields, so names that no component declares are accepted too.
    const int index = d.table->FieldIndex(name);
    if (index < 0) d.Fail(FieldNotFound(name));
    fields.push_back(index);
  }
  return d.table->RoomToRewrite(fields);
} catch (...) {
  TranslateEngineFailure();
}

paradox::ChangeCounts TTable::Changes() const {
  const Impl& d = *impl_;
  return d.table ? d.table->Changes() : d.closedChanges;
}

TTable::BatchScope::BatchScope(TTable& table) try
    : table_(table), exceptions_(std::uncaught_exceptions()) {
  Impl& d = *table_.impl_;
  // Only the outermost scope starts a batch: two nested scopes raise the count to 1, with a start,
  // and then to 2, without one. On a closed table the count alone is kept for Open.
  if (d.batches++ == 0 && d.table) d.batch = d.table->StartBatch();
} catch (...) {
  TranslateEngineFailure();
}

TTable::BatchScope::~BatchScope() noexcept(false) try {
  Impl& d = *table_.impl_;
  if (--d.batches != 0 || !d.batch) return;
  // Moved out first, so that Impl no longer holds the batch even if Finish throws.
  std::unique_ptr<paradox::Batch> batch = std::move(d.batch);
  // Leaving on another failure, that one is reported; the engine keeps a failed write of the
  // batch for the table's next call.
  if (std::uncaught_exceptions() == exceptions_) batch->Finish();
} catch (...) {
  TranslateEngineFailure();
}

TTable::ChangeScope::ChangeScope(TTable& table)
    : table_(table), exceptions_(std::uncaught_exceptions()) {
  Impl& d = *table_.impl_;
  // Tested before any member changes. Inside another batch this scope could not decide alone
  // whether its changes are written.
  if (d.batches != 0) throw std::logic_error("a change scope must be a table's outermost batch");
  d.batches = 1;
  // Tells Open which kind of batch to start if the table is opened within the scope.
  d.oneChange = true;
  if (d.table) d.batch = d.table->StartOneChange();
}

TTable::ChangeScope::~ChangeScope() noexcept(false) {
  Impl& d = *table_.impl_;
  // Set straight to zero, since the constructor made sure that this scope was the outermost.
  d.batches = 0;
  d.oneChange = false;
  std::unique_ptr<paradox::Batch> batch = std::move(d.batch);
  // Leaving on a failure, the batch goes without Finish and nothing of the change is written.
  if (batch && std::uncaught_exceptions() == exceptions_) batch->Finish();
}

TField& TTable::FieldByName(std::string_view name) {
  for (auto& field : impl_->fields) {
    if (SameNameIgnoringCase(field->FieldName(), name)) return *field;
  }
  // An unknown name throws, so callers never have to test the returned field.
  impl_->Fail(FieldNotFound(std::string(name)));
}

std::vector<TField*> TTable::Fields() {
  std::vector<TField*> result;
  result.reserve(impl_->fields.size());
  // In declaration order, which StoredLayout relies on to key the table on the first field. The
  // table keeps ownership, so the pointers last no longer than it does.
  for (auto& field : impl_->fields) result.push_back(field.get());
  return result;
}

std::vector<std::string> CheckTableFiles(const TTable& table) try {
  // Works from the table's names alone, so the dataset need not be open.
  return paradox::CheckTable(
      ResolveDatabaseFolder(table.DatabaseName(), table.TableName(), DefaultAliasFiles()),
      table.TableName());
} catch (...) {
  TranslateEngineFailure();
}

}  // namespace tables
