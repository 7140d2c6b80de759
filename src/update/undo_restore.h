#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "update/lists.h"
#include "update/retail_refusal.h"
#include "update/undo_backup.h"

namespace tables {
class TTable;
}

namespace update {

// Checks the NCM table under sole use (refused, with nothing changed, when it cannot be had or
// the table cannot be written), then, opened shared, empties it and stores `records` into it as
// they were saved, as one change (TTable::ChangeScope): a reader that knows nothing of our log
// finds the table as it stood until the one write-back and the saved one after it; a failure
// before it leaves the table as it stood. Each code is shown in lb1. A table damaged past opening,
// or whose opening for writing fails on a file error (a failed refill's change with no room to be
// completed), has its files rebuilt from their headers instead and is refilled slice by slice,
// the engine's reason left in `rebuiltBecause`. Leaves the table component open, shared, on the
// primary index. Returns how many records were stored; throws on the first that cannot be.
// `beforeFirstChange`, when given, is called once the table is known to be ours and writable,
// just before it is emptied or rebuilt; what it throws stops the refill with nothing changed.
int RefillNcmFromBackup(tables::TTable& tbCadNCM, const std::vector<NcmBackupRecord>& records,
                        ProgressList& lb1, std::string& rebuiltBecause,
                        const std::function<void()>& beforeFirstChange = {});

// What one restore did.
struct RestoreCounters {
  int ncmStored = 0;          // NCM records stored back
  int productsRestored = 0;   // products whose four percentages were written back
  int productsUnchanged = 0;  // products that already held the saved percentages
  int productsMissing = 0;    // saved products no longer in the table
  int productsAmbiguous = 0;  // saved codes that stand on more than one product
  // Why the NCM table's files were rebuilt instead of emptied (the engine's message); empty when
  // they were not.
  std::string ncmRebuiltBecause;
};

// Puts back what an update replaced, from its undo backup, through the same table components the
// update uses: the NCM table is emptied (sole use) and refilled with the saved records, and every
// product whose code the backup holds gets its four saved percentages back (record locks, as the
// update takes them); nothing else of either table is touched. Progress goes to lb1, one line per
// product written back or missing to lb2, and "Restauração Encerrada !!" ends it.
//
// The same checks as an update's come before anything changes: the backup belongs to the
// database of the table components, the product table opens in the update's order and can be
// written, the NCM table is ours alone and can be written. An NCM table too damaged to open or
// empty is not refused: its files are rebuilt empty (tables::TTable::RebuildTable), said in lb2
// and in the counters, and refilled. A restore that stops part-way (killed, a disk error) leaves
// valid tables and may simply be run again.
class TaxRestore {
 public:
  TaxRestore(tables::TTable& tbCadNCM, tables::TTable& tbCadpro, ProgressList& lb1, LogList& lb2,
             MessageSink& messages);

  // A restore writes both tables as an update does, so it is refused on the same terms while the
  // retail system may be using them: `closedEverywhere` is the operator's word that it is closed
  // on every workstation, `askClosed` asks for it and `askLocksLocal` asks where the folder's file
  // locks stay on this computer (either may be empty: nobody to ask).
  void SetRetailSystemAnswers(bool closedEverywhere, RetailSystemClosedQuestion askClosed,
                              LocksStayLocalQuestion askLocksLocal = {}) {
    retailSystemClosed_ = closedEverywhere;
    askRetailSystemClosed_ = std::move(askClosed);
    askLocksLocal_ = std::move(askLocksLocal);
  }

  void Run(const UndoBackup& backup);

  // As above, with the restore's record under `backupRoot` (undo_records.h): written just before
  // the first change, and its end once the restore has ended, before the final message. `folder`
  // is the backup's. An end that cannot be recorded is said in lb2; the restore stands.
  void Run(const UndoBackup& backup, const std::filesystem::path& folder,
           const std::filesystem::path& backupRoot);

  const RestoreCounters& Counters() const { return counters_; }

 private:
  void RestoreProducts(const UndoBackup& backup);
  // RestoreStoppedError for `failure` met after the first change: which table holds what.
  [[noreturn]] void ThrowStopped(const UndoBackup& backup, const std::exception& failure,
                                 bool ncmRefilled) const;
  void RunRecorded(const UndoBackup& backup, const std::function<void()>& beforeFirstChange,
                   const std::function<void()>& ended);

  tables::TTable& tbCadNCM_;
  tables::TTable& tbCadpro_;
  ProgressList& lb1_;
  LogList& lb2_;
  MessageSink& messages_;
  RestoreCounters counters_;
  std::string backupName_;  // the backup's folder name, to run it again by; empty when not known
  bool retailSystemClosed_ = false;
  RetailSystemClosedQuestion askRetailSystemClosed_;
  LocksStayLocalQuestion askLocksLocal_;
};

// A restore as the operator asks for it.
struct RestoreRequest {
  // The database location as the table components take it (Windows-1252).
  std::string database;
  // The backup's folder, and the folder of every backup, where the restore's record goes.
  std::filesystem::path folder;
  std::filesystem::path backupRoot;
  // TaxRestore::SetRetailSystemAnswers.
  bool retailSystemClosed = false;
};

// The one entry point of a restore for a caller without table components of its own (the
// command line), beside RunTaxUpdate: makes both components on request.database, restores
// `backup` (read from request.folder) with its record, and closes them in the order the update
// closes them, also when it fails (closing drops whatever a failure left pending; a failure of
// that close is dropped for the first one).
RestoreCounters RunTaxRestore(const RestoreRequest& request, const UndoBackup& backup,
                              ProgressList& lb1, LogList& lb2, MessageSink& messages);

}  // namespace update
