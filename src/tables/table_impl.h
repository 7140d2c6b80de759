#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "paradox/table.h"
#include "tables/table.h"

// The state behind a table component, shared by the table and its field components.
namespace tables {

struct TTable::Impl {
  std::string name;
  std::string tableName;
  std::string databaseName;
  std::string indexName;
  bool exclusive = false;
  bool readOnly = false;
  bool soleWriter = false;
  bool chainByFirstPass = false;
  std::vector<std::unique_ptr<TField>> fields;

  // Declared after `table` so that they go first: both refer to it.
  std::unique_ptr<paradox::Table> table;
  std::unique_ptr<paradox::Cursor> cursor;
  std::unique_ptr<paradox::RecordLock> lock;
  std::unique_ptr<paradox::Batch> batch;  // while batches > 0 and the table is open
  int batches = 0;
  bool oneChange = false;               // the outermost scope is a ChangeScope
  paradox::ChangeCounts closedChanges;  // what the table changed, as it stood when last closed

  DataSetState state = DataSetState::Inactive;
  paradox::RecordBytes current;  // the current record as last read; valid when hasRecord
  bool hasRecord = false;
  bool eof = true;
  paradox::RecordBytes pending;     // the new or edited record while Insert or Edit
  paradox::RecordBytes editBefore;  // the edited record as read by Edit: identifies it on store
  paradox::RecordBytes assigning;   // Write's copy of the pending record, kept for its buffer
  bool editFoundChanges = false;    // Edit read the record other than it was current
  bool modified = false;            // a field of the pending record was assigned

  // Raises the table layer's own message, prefixed with the component's name.
  [[noreturn]] void Fail(messages::Message reason) const;
  void CheckActive() const;
  void CheckInactive() const;
  void CheckCanModify() const;
  // Fields take values only while a record is pending.
  void CheckEditing() const;

  // Stores a pending record when any field was assigned, else drops it. A refused store raises
  // and leaves the record pending.
  void Settle();
  void DropPending();
  void Store();
  void StartInsert();

  // The record fields read from: the pending one while Insert or Edit, the current one while
  // browsing a record; none otherwise (closed, or an empty table).
  const paradox::RecordBytes* ReadableRecord() const;

  paradox::Value Read(const TField& field) const;
  void Write(const TField& field, const paradox::Value& value);

  // The value a field's text stands for: a string cut to the declared (and the stored) size, a
  // number read with the system's decimal separator, an empty number text for no value.
  paradox::Value ValueFromText(FieldClass fieldClass, int declaredSize, int stored,
                               const std::string& fieldName, std::string_view text) const;

  // 0-based stored field that leads the selected index; -1 when the index has no key fields.
  int IndexLeadingField() const;
  // A blank record holding `value` in that field (`keyField`), as FindKey searches for it; the
  // errors FindKey raises for a value the field cannot hold.
  paradox::RecordBytes KeyProbe(const std::string& value, int& keyField) const;
};

}  // namespace tables
