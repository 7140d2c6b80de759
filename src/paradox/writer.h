#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "paradox/access.h"
#include "paradox/writability.h"

// The writes of an open table, forwarded by the concrete Table (table.cpp) and implemented in
// writer.cpp. Write order and what a crash leaves behind: docs/durability.md.
namespace paradox {

struct Family;

// Same contracts as Table::Insert, Table::Rewrite and Table::LockRecord, read-only opens and
// records of another width refused here (writability.h).
StoredRecord InsertRecord(Family& family, const RecordBytes& record);
void RewriteRecord(Family& family, const RecordBytes& before, const RecordBytes& after);
// Under the write lock, before a change of an open family: completes a change a writer died in
// the middle of, and reads the headers again after a dropped slice, as every store does first.
void CompleteInterruptedChange(Family& family);
// Same contract as Table::EmptyRecords (table_empty.cpp).
void EmptyOpenFamily(Family& family);
std::unique_ptr<RecordLock> LockFamilyRecord(Family& family, const RecordBytes& record);

// Same contract as Table::CheckWritable.
void CheckFamilyWritable(Family& family);

}  // namespace paradox
