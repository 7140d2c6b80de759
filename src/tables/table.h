#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tables/errors.h"
#include "tables/field.h"

namespace paradox {
class Table;
class Cursor;
class RecordLock;
class Batch;
struct ChangeCounts;
struct RefillRoom;
struct TableInfo;
}  // namespace paradox

// A table component: one stored table reached through the engine, with one field component per
// declared field, the browse / insert / edit states and the operations the update relies on.
// Every text is Windows-1252. Every failure of the engine under a call of a table or field
// component leaves it as the table layer's own error (tables/errors.h), its message untouched.
namespace tables {

enum class DataSetState { Inactive, Browse, Insert, Edit };

// What became of an operation on one record that the record itself may fail, as a value: a caller
// that goes on past such a record needs no exception per record. A failure of the table itself is
// no outcome: it raises as ever.
struct RecordOutcome {
  enum class Kind {
    Done,          // stored; for a search, found and current
    NotFound,      // a search found no such key
    NotConverted,  // a text is no value of its field (what ConversionError says)
    Refused,       // the table refuses a value or the key (what ValueRefusedError says)
  };
  Kind kind = Kind::Done;
  std::string reason;  // NotConverted, Refused: the table's message, as what() gives it
};

// A field and the text it is given, as SetAsString takes it.
struct FieldText {
  TField* field = nullptr;
  std::string_view text;
};

class TTable {
 public:
  // `name` is the component's name ("tbCadNCM"), used as the prefix of the table layer's messages;
  // `tableName` the fixed file name ("CADNCM.DB").
  TTable(std::string name, std::string tableName, std::vector<FieldDecl> fields);
  ~TTable();
  TTable(const TTable&) = delete;
  TTable& operator=(const TTable&) = delete;

  const std::string& Name() const;
  const std::string& TableName() const;

  const std::string& DatabaseName() const;
  void SetDatabaseName(const std::string& name);

  bool Exclusive() const;
  void SetExclusive(bool exclusive);

  // On a closed table: the next opens (not exclusive, not read-only) keep every other program from
  // opening a file of the table for writing while it stays open (paradox::Access::SoleWriter),
  // and are refused with WritingElsewhereError while one has.
  bool SoleWriter() const;
  void SetSoleWriter(bool soleWriter);
  // The next Open leaves the check of the table's block chain to the first pass over every record
  // in the primary index's order (paradox::Table::ChainCheck::ByFirstPass), for a caller that makes
  // that pass before anything else: the chain is then read once, by the pass. May be set while
  // the table is open; it counts at the next Open alone, which clears it whether it opens or not.
  void SetChainCheckedByFirstPass(bool byFirstPass);

  const std::string& IndexName() const;
  // A secondary index that cannot lead to every record (DamagedError naming the index and
  // its file) is refused here on an open table, by Open when it was selected before, and by First.
  // One that is out of date (the engine finds it out of date: another number of entries than the
  // table has records, or fields that are not the table's) is refused as a TableError "%s: %s"
  // that adds that the retail system's own index rebuild tool repairs it.
  void SetIndexName(const std::string& name);

  void Open();
  // Writes what a batch kept in memory; throws (after closing all the same) when that fails.
  void Close();
  bool Active() const;
  // True while open on a table that cannot be written (write-protected, no write access, or
  // opened for reading only).
  bool ReadOnly() const;
  // On a closed table: the next opens are for reading only (a shared table lock, no handle that
  // could write, never sole use), whatever Exclusive says.
  void SetReadOnly(bool readOnly);
  DataSetState State() const;

  // On a closed table: deletes every stored record (needs that nobody else has it open).
  // Refuses, before changing anything, a table that CheckWritable refuses. `justRead`: the caller
  // has just read every record under sole use, so the block chain is not read again
  // (paradox::Table::Empty with ChainCheck::ByFirstPass).
  void EmptyTable(bool justRead = false);
  // Deletes every record of the open table without sole use (paradox::Table::EmptyRecords):
  // within a ChangeScope one change with the stores after it, elsewhere written at once.
  void EmptyOpenTable();
  // After a ChangeScope left on a failure, on the table still open: false when the engine knows
  // that nothing of the change began to be written, every byte of the files as before the scope.
  // True where it cannot tell (the table closed meanwhile).
  bool ChangeWriteBegan() const;

  // On a closed table whose files are too damaged to open or empty: makes it empty again by
  // rebuilding its files (paradox::Table::Rebuild), keeping its own header where that can be read
  // and taking the declared layout (StoredLayout) where it cannot. Needs that nobody else has it
  // open. For a table whose records are all kept elsewhere: nothing of the old blocks is read.
  void RebuildTable();

  // Finds out, without writing anything, whether the stored table can be written at all (emptied,
  // refilled): TableError "<name>: <engine's reason>" when it is read-only (a file of it cannot be
  // opened for writing, it is write-protected) or a file of it is marked as needing a rebuild or
  // as having its indexes out of date. On a closed table the files are opened shared for the
  // check and closed again (engine errors as for Open when that fails); an open table is checked
  // as it is open, its headers read again.
  void CheckWritable();

  // Exact search on the first field of the selected index; the value is assigned as that field's
  // text would be (cut to the declared size). True and current when found.
  bool FindKey(const std::string& value);
  // FindKey with the record's own refusals as the outcome: Done (found), NotFound, NotConverted
  // or Refused.
  RecordOutcome SeekKey(const std::string& value);
  // Insert, each field given its text, then Post: Done; or, with nothing stored and nothing left
  // pending, NotConverted or Refused. Whatever else fails drops the record and raises.
  RecordOutcome InsertRecord(std::span<const FieldText> values);
  // The bytes FindKey looks for in the leading field of the selected index: `value` as that
  // field stores it, with FindKey's errors for a value it cannot hold; and the same field's
  // bytes in the current record. A search in records kept in memory finds by them exactly what
  // FindKey finds.
  std::string KeyBytes(const std::string& value);
  std::string CurrentKeyBytes() const;

  void Insert();
  void Edit();
  // After Edit: whether the record it read again under the lock differs from the one that was
  // current before (another workstation changed it meanwhile).
  bool EditFoundChanges() const;
  void Post();
  void Cancel();  // drops a pending record and its lock

  void First();
  void Next();
  bool Eof() const;
  // How many records the table held when its header was last read; 0 while closed.
  std::int64_t RecordCount() const;
  // The same as the header on disk says now, read again; on an open table.
  std::int64_t RecordCountOnDisk();

  // For a pass that reads the records in one order and reports them in an index's: the current
  // record's identity (its encoded primary key, as bytes), and the identities of every record in
  // the order of the secondary index `indexName`, read from the index alone
  // (paradox::Table::WalkIndexIdentities; refused as SetIndexName refuses that index).
  std::string CurrentIdentity() const;
  // The current record as stored, every field's bytes, for telling two tables' contents apart
  // exactly; valid until the cursor moves.
  std::string_view CurrentStoredRecord() const;
  // The open table's layout and counters as its header gives them.
  const paradox::TableInfo& StoredInfo() const;
  void WalkIndexIdentities(const std::string& indexName,
                           const std::function<void(std::string_view)>& visit);
  // What the open table has stored and rewritten so far, and how much of it is on the disk.
  paradox::ChangeCounts Changes() const;

  // The engine's integrity check of the open table, through this open (paradox::Table::Check):
  // each problem a line naming the file, empty when the table is clean. `atRecord`, when given,
  // is called for every record in stored order, made the current record so that the fields read
  // it: a caller that needs every record gets them from the check's one pass. Afterwards there
  // is no current record (First starts a walk again).
  // `visitIdentity`, when given, gets the identity of every entry of the secondary index
  // `orderOf` in its order, as WalkIndexIdentities would, from the same pass (all of them only
  // when that index is walked whole, as many entries as records).
  std::vector<std::string> CheckWhole(
      const std::function<void()>& atRecord = {}, const std::string& orderOf = {},
      const std::function<void(std::string_view)>& visitIdentity = {});

  // On an open table, from its headers as they are on disk, nothing written: the disk room to
  // empty it and store again one record for each of `keys` (in that order), each the text the
  // field `keyField` would be given (as SetAsString takes it; a text it refuses stores nothing),
  // and the most the logs of rewriting the fields `fieldNames` in every record take
  // (paradox::Table::RoomToRefill, RoomToRewrite).
  paradox::RefillRoom RoomToRefill(const std::string& keyField,
                                   const std::vector<std::string>& keys);
  std::uint64_t RoomToRewrite(const std::vector<std::string>& fieldNames);

  // Many operations in a row (a refill, a walk over every record): while the returned scope
  // lives, the table keeps its lock between operations and reads from memory what it read before
  // (paradox::Table::StartBatch), also when it is closed and opened again meanwhile. Stores and
  // edits are written when each slice of the batch ends; the last of them when the scope ends,
  // which throws (FileFailedError) when that write fails, unless the scope ends because of
  // another exception.
  class BatchScope {
   public:
    explicit BatchScope(TTable& table);
    ~BatchScope() noexcept(false);
    BatchScope(const BatchScope&) = delete;
    BatchScope& operator=(const BatchScope&) = delete;

   private:
    TTable& table_;
    int exceptions_;  // in flight when the scope began
  };

  // A batch (BatchScope) whose changes reach the files as one change when the scope ends, for a
  // reader that knows nothing of our log too (paradox::Table::StartOneChange): an emptying
  // (EmptyOpenTable) and the stores that refill the table then replace the old records at once.
  // The outermost scope of the table (BatchScopes may nest inside). Ends throwing
  // (paradox::FileError) when the write fails; leaving because of another exception, it writes
  // nothing, and the table holds what it held before the scope.
  class ChangeScope {
   public:
    explicit ChangeScope(TTable& table);
    ~ChangeScope() noexcept(false);
    ChangeScope(const ChangeScope&) = delete;
    ChangeScope& operator=(const ChangeScope&) = delete;

   private:
    TTable& table_;
    int exceptions_;  // in flight when the scope began
  };

  // The field components in declaration order; FieldByName throws "Field '%s' not found".
  TField& FieldByName(std::string_view name);
  std::vector<TField*> Fields();

 private:
  friend class TField;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The integrity check of `table`'s stored files (paradox::CheckTable), open or closed: every
// problem found, one text each naming its file; none for a sound table. A table that cannot be
// opened for the check at all raises the table layer's error.
std::vector<std::string> CheckTableFiles(const TTable& table);

}  // namespace tables
