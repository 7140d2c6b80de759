#pragma once

#include <functional>
#include <string>
#include <vector>

#include "update/undo_backup.h"

namespace tables {
class TTable;
}

namespace update {

// What an update is about to replace, read through the open table components: every NCM record in
// key order, and every product's Codigo with its four percentages. Reads only; on return the NCM
// table is on its primary index and the product table on the index it had. The manifest is left
// for the caller to fill. `stillWorking`, when given, is called every few hundred records.
// `ncmStored`, when given, receives every NCM record as stored (every field's bytes), one after
// another in key order: the whole of the table's content, to tell a refill that would change
// nothing.
UndoBackup TakeUndoSnapshot(tables::TTable& tbCadNCM, tables::TTable& tbCadpro,
                            const std::function<void()>& stillWorking = {},
                            std::string* ncmStored = nullptr);

// The same records gathered from a pass someone else makes: each returned step, called with a
// record of the table current (TTable::CheckWhole's pass, in stored order, which is key order in
// a sound table), appends that record to `records` (and its stored bytes to `stored`, when
// given). `records` is cleared now and reserved for the table's count.
std::function<void()> GatherNcmRecords(tables::TTable& tbCadNCM,
                                       std::vector<NcmBackupRecord>& records,
                                       const std::function<void()>& stillWorking = {},
                                       std::string* stored = nullptr);
std::function<void()> GatherProductRecords(tables::TTable& tbCadpro, ProductBackupRecords& records,
                                           const std::function<void()>& stillWorking = {});

}  // namespace update
