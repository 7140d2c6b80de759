#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "paradox/access.h"
#include "paradox/errors.h"
#include "paradox/room.h"
#include "paradox/schema.h"
#include "paradox/value.h"

// The engine's public face: one open table family (.DB with its .PX, .MB, .Xnn/.Ynn, .XGn/.YGn).
// Every call reads what it needs from the files at the time of the call, so changes made by other
// processes between calls are seen. Every failure throws a paradox::Error subclass whose message
// names the table file and the reason.
namespace paradox {

class Cursor;
class Batch;

// Called with each record of a table as stored (its bytes, valid for the call only).
using RecordVisit = std::function<void(std::span<const std::uint8_t>)>;

class Table {
 public:
  // Opens <folder>/<fileName>. On case-sensitive file systems every file of the family, and
  // fileName itself, are matched without regard to letter case. Validates the header, the field
  // list, the block chain and the primary index before returning. With ChainCheck::ByFirstPass a
  // keyed table's block chain is checked against its primary index by the first pass of a primary
  // cursor from the first record to the last, from the blocks it reads, instead of by one small
  // read per block now; a store or rewrite before such a pass ends makes the check first.
  enum class ChainCheck { AtOpening, ByFirstPass };
  static std::unique_ptr<Table> Open(const std::filesystem::path& folder, std::string_view fileName,
                                     Access access, ChainCheck chainCheck = ChainCheck::AtOpening);

  // Writes a new, empty table family (.DB, .PX when keyed, an X/Y pair per index, .MB when a
  // BLOB field exists). Refuses to overwrite an existing family. Flushed before it returns.
  static void Create(const std::filesystem::path& folder, std::string_view fileName,
                     const TableSchema& schema);

  // Stores `records` (each as BlankRecord and Set make them, in any order) into a table that holds
  // none, in one pass: the .DB blocks written once and full, in key order, then the primary index
  // and every maintained secondary index built whole. For tables made new, whatever their size;
  // a store of many records one by one costs a search and an index update each. Takes sole use;
  // refuses (RefusedError, nothing written) a table that holds records, a record of another
  // width, two records with one key, and (TableFullError) records that need a block past the last
  // the format can address (docs/paradox-format.md). Flushed before it returns.
  static void Fill(const std::filesystem::path& folder, std::string_view fileName,
                   std::vector<RecordBytes> records);

  // Deletes every record of the stored table: the .DB, its primary index and every maintained
  // secondary index end empty and consistent, the .MB stays valid. Takes sole use for its
  // duration (TableInUseError while anyone else has the table open). Flushed before it returns.
  // With ChainCheck::ByFirstPass the block chain is not read at all (the emptying drops every block
  // whatever the chain holds), for a caller that has just read every record under sole use.
  static void Empty(const std::filesystem::path& folder, std::string_view fileName,
                    ChainCheck chainCheck = ChainCheck::AtOpening);

  // Empties a table whose files are too damaged to open (a block chain or an index that cannot
  // be read), reading none of its blocks: the .DB keeps its own header where that can be read
  // (field list, key, sort order, code page, block size: every byte but the counters), else gets
  // one made from `layout`; the primary index keeps its header where that can be read and fits
  // the .DB's key, else gets one made for that key (and is made when missing); every secondary
  // index and the .MB are emptied or kept as Empty does. Takes sole use (TableInUseError while
  // anyone else has the table open); refuses, before writing anything, a password-protected
  // table, a secondary index whose header cannot be read and a layout the format cannot hold.
  // Flushed before it returns. A process killed meanwhile leaves a table that is empty, or that
  // fails to open and may be rebuilt again.
  static void Rebuild(const std::filesystem::path& folder, std::string_view fileName,
                      const TableSchema& layout);

  virtual ~Table();

  virtual const TableInfo& Info() const = 0;
  virtual const std::filesystem::path& DbPath() const = 0;
  virtual bool ReadOnly() const = 0;

  // 0-based number of the field, letter case ignored (a-z only); -1 when there is none.
  virtual int FieldIndex(std::string_view name) const = 0;

  // A blank record of this table (every field without a value).
  virtual RecordBytes BlankRecord() const = 0;

  // Decodes one field. Alpha and memo text come converted to Windows-1252. BLOBs are read from
  // the .MB file.
  virtual Value Get(const RecordBytes& record, int field) const = 0;

  // The text of an Alpha, Memo or Formatted memo field exactly as the table's code page defines
  // it, in UTF-8 ("" when blank): for showing a table whose code page holds characters
  // Windows-1252 lacks (Cyrillic, Chinese). Error for a field of another type.
  virtual std::string TextAsUtf8(const RecordBytes& record, int field) const = 0;

  // Encodes one field into a record buffer (nothing is written to disk). Throws RefusedError for
  // a value the field cannot hold exactly: text longer than the field or with a character the
  // table's code page lacks, an integer out of range, a value of another kind.
  virtual void Set(RecordBytes& record, int field, const Value& value) const = 0;

  // An ordered walk over the records. indexName "" = the primary order (key order for a keyed
  // table, stored order for an unkeyed one); otherwise a secondary index, by name, letter case
  // ignored, walked in the index file's own order. Throws Error naming the index when the table
  // has none of that name, and FormatError naming it when its entries are not as many as the
  // table's records or its block chain cannot lead to all of them (First checks that again).
  virtual std::unique_ptr<Cursor> OpenCursor(std::string_view indexName) = 0;

  // The identity of a stored record as a secondary index names it: the encoded primary key.
  // Error for an unkeyed table.
  virtual std::span<const std::uint8_t> IdentityOf(const RecordBytes& record) const = 0;

  // Every entry of a secondary index in the index's own order, read from its blocks in chain
  // order without reading a single record of the table: `visit` gets each entry's record
  // identity (IdentityOf). Refuses what OpenCursor refuses for that index, before the first
  // visit; Error for an unkeyed table. For a pass that reads the table in its stored order and
  // reports in the index's.
  virtual void WalkIndexIdentities(
      std::string_view indexName,
      const std::function<void(std::span<const std::uint8_t>)>& visit) = 0;

  // What this open table has changed so far, and how much of it is on the disk.
  virtual ChangeCounts Changes() const = 0;

  // How many records the table holds as its header on disk says now (the header read again;
  // Info() keeps the count as last read).
  virtual std::int64_t RecordCountOnDisk() = 0;

  // The integrity check of CheckTable (check.h) made through this open, for a caller about to
  // change the table: under sole use, or with every other writer kept out, what it checks is what
  // the next changes meet. Reads every file of the family once, front to back in large reads
  // through the batch's memory, under the write lock's shared region; `visit`, when set, gets
  // every record in stored order as the pass over the .DB meets it (a pass that a caller needing
  // every record then does not make again: with a problem, the records it got are not to be
  // trusted). A clean check also settles ChainCheck::ByFirstPass. `visitIdentity`, when set, gets
  // the identity (IdentityOf) of every entry of the secondary index `orderOf`, in the index's
  // order, from the check's one pass over its X file: all of them only when the index is walked
  // whole (its entries as many as the table's records). Problems as CheckTable gives them.
  virtual std::vector<std::string> Check(const RecordVisit& visit = {},
                                         std::vector<std::string>* notes = nullptr,
                                         std::string_view orderOf = {},
                                         const RecordVisit& visitIdentity = {}) = 0;

  // Stores a new record. Keyed table: in key order, blocks split as needed, primary and
  // maintained secondary indexes updated; a duplicate key is refused (RefusedError), one blank
  // key is allowed. Unkeyed table: appended. A record that needs a block past the last the format
  // can address is refused with TableFullError, nothing written. Reaches the operating system
  // before it returns. Returns the record as stored (its autoincrement fields assigned) and where.
  virtual StoredRecord Insert(const RecordBytes& record) = 0;

  // Rewrites one stored record in place, whole. `before` is the record as last read (it
  // identifies the stored record: by key in a keyed table), `after` the new bytes. Refuses
  // (RefusedError naming the index) when a changed field belongs to the primary key or to any
  // secondary index, and (RecordLockedError) when another process holds the record.
  virtual void Rewrite(const RecordBytes& before, const RecordBytes& after) = 0;

  // Locks the stored record for this process until the returned lock is destroyed.
  // RecordLockedError when another process holds it.
  virtual std::unique_ptr<RecordLock> LockRecord(const RecordBytes& record) = 0;

  // Whether a store or an emptying could be made at all, found without writing anything: throws
  // RefusedError naming the file and the reason when the table is read-only (a file of the family
  // cannot be opened for writing, the table is write-protected, or it was opened for reading) or
  // when the header of any file of the family, as it is on disk now, is marked as needing a
  // rebuild, as having its indexes out of date, or write-protected. Reads headers only.
  virtual void CheckWritable() = 0;

  // The disk room an emptying and a refill with `records` (stored in that order) take, and the
  // most the logs of a rewrite of `fields` (0-based) in every record take: room.h. Read from the
  // headers as they are on disk now; nothing written.
  virtual RefillRoom RoomToRefill(std::span<const RecordBytes> records) = 0;
  virtual std::uint64_t RoomToRewrite(std::span<const int> fields) = 0;

  // For many calls in a row (a refill, a walk that rewrites every record): until the returned
  // batch is destroyed, the table keeps its write lock's region between calls, for a slice of
  // time at a time, and reads what it read before from memory instead of the disk. Other
  // processes' stores and opens wait for the region as they wait for one store, for at most a
  // slice. Within a slice, stores and rewrites are kept in memory and written together when the
  // slice ends: a process killed meanwhile loses the slice's changes whole (all of them or none
  // reach the table). A write that fails then is thrown by Batch::Finish, or by the next call on
  // the table when the batch ended without it (a table closed after that reports nothing: end a
  // batch that wrote with Finish). The batch must not outlive the table.
  virtual std::unique_ptr<Batch> StartBatch() = 0;

  // A batch whose changes reach the files as one change, also for a reader that knows nothing of
  // our store log (the original engine, pxlib): no slice ends within it, so the region is held
  // from its first change to Batch::Finish, which writes everything under one log (log, flush,
  // the changed blocks, flush, cut). Such a reader then finds the files as before the batch until
  // that write-back and as after it once it is flushed; in between, pages of either. Other
  // processes of ours wait for the region meanwhile. Bounded by kOneChangeBytes of changed pages
  // (batch.h), beyond which it is written out in more than one change. Ended without Finish (a
  // failure part-way), nothing of it reaches the files, and any change made within it after a
  // dropped write-out is refused.
  virtual std::unique_ptr<Batch> StartOneChange() = 0;
  // Whether the last StartOneChange's change began to write to the files (a write-out past
  // kOneChangeBytes, or its Finish): false when every byte of them is as before it, so that a
  // change ended without Finish left nothing of itself anywhere.
  virtual bool OneChangeWriteBegan() const = 0;

  // Deletes every record of this open table, as Empty does, without sole use: other opens may
  // read on (a store of theirs waits for the region, as for one of ours). Within StartOneChange
  // it joins that change, so that the emptying and a refill after it are one change; anywhere
  // else it is written, and flushed, before it returns. Refuses what Empty refuses, and a table
  // opened for reading.
  virtual void EmptyRecords() = 0;
};

class Batch {
 public:
  virtual ~Batch();
  // Writes every change the batch keeps in memory and gives the region up (the next call takes
  // it again). FileError when a write fails: the changes kept since the slice began are then
  // lost, or wholly in the table once its next writer completes them.
  virtual void Finish() = 0;
};

// Walks one order. Positions are tied to record identity (the key, or the index entry), so
// inserts by this or other processes between calls do not make a cursor read a wrong record.
class Cursor {
 public:
  virtual ~Cursor();

  // Moves to the first record; false when the table is empty.
  virtual bool First() = 0;
  // Moves to the next record; false (staying on the current one) when there is none.
  virtual bool Next() = 0;
  // The current record; only after First, Next, Seek or SeekRecord returned true.
  virtual const RecordBytes& Record() const = 0;
  // Reads the current record again from the file.
  virtual const RecordBytes& Reload() = 0;

  // Exact-match search on the leading fields of the cursor's index: `probe` carries the values in
  // those fields (other fields are ignored), `fieldCount` says how many leading index fields
  // count. True and positioned when found; false and unmoved otherwise. Throws Error when the
  // order has no key fields (the primary order of an unkeyed table).
  virtual bool Seek(const RecordBytes& probe, int fieldCount) = 0;

  // Positions on the stored record that `record` identifies (its key, or its index entry), so
  // that switching to another order keeps the current record current. False when it is gone.
  virtual bool SeekRecord(const RecordBytes& record) = 0;
  // Positions on a record this open table has just stored (Table::Insert's answer, nothing done
  // on the table since), as SeekRecord would; false when the order does not hold it. The primary
  // order of a keyed table stands where the store put it, without a search.
  virtual bool StandOnStored(const StoredRecord& stored) { return SeekRecord(stored.record); }
};

}  // namespace paradox
