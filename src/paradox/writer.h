#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "paradox/table.h"

// The writes of an open table, forwarded by the concrete Table (table.cpp) and implemented in
// writer.cpp. Write order and what a crash leaves behind: docs/durability.md.
namespace paradox {

struct Family;

// Same contracts as Table::Insert, Table::Rewrite and Table::LockRecord. The Table has already
// refused a read-only open before calling.
void InsertRecord(Family& family, const RecordBytes& record);
void RewriteRecord(Family& family, const RecordBytes& before, const RecordBytes& after);
std::unique_ptr<RecordLock> LockFamilyRecord(Family& family, const RecordBytes& record);

// RefusedError naming the .DB: the family is read-only (readOnlyReason says why) and cannot be
// `change`d ("written", "emptied").
[[noreturn]] void RefuseReadOnly(const Family& family, std::string_view change);

// Same contract as Table::CheckWritable.
void CheckFamilyWritable(Family& family);

// RefusedError naming the first unreadable index (only maintained ones with `maintainedOnly`):
// a write that would have to keep it up to date cannot be made. `what` says what was refused.
void RefuseUnreadableIndexes(const Family& family, bool maintainedOnly, const std::string& what);

// Empties an open family (opened for sole use): the .DB, its primary index and every secondary
// index end with no blocks; the .MB is left as it is. Flushed to disk before it returns.
void EmptyFamily(Family& family);

}  // namespace paradox
