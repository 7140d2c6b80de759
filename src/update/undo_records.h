#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "update/table_facts.h"
#include "update/undo_backup.h"

// What the folders under the backup folder tell about a database's tables: every run that changed
// them (an update, recorded by its undo backup; a restore, by a record of its own; each naming
// the workstation and the user that made it), in the order
// they began, and whether each ended normally.
//
// An update writes ended.txt into its backup folder once its walk has ended (outcome "completed"),
// or once it has stopped with nothing changed (outcome "unchanged"). A restore writes a folder of
// its own (restore.txt) just before its first change, and ended.txt into it once it has ended. A
// run without ended.txt was killed or failed part-way: the tables hold what it left. Both files
// are written whole (a temporary file flushed, then renamed), so a crash leaves the old state of
// the record or the new one, and sealed with a checksum, so that a record changed by hand is
// passed over (and said) rather than believed.
namespace update {

enum class RunKind { Update, Restore };

enum class RunOutcome {
  Completed,  // the update's walk ended, or the restore ended
  Unchanged,  // the update stopped before its first change, or put everything back
};

// What an update did, as its end records it.
struct RecordedCounts {
  int ncmStored = 0;
  int linesSkipped = 0;
  int productsUpdated = 0;
  int productsChanged = 0;
  int productsWithoutNcm = 0;
  int productsNotFound = 0;
  bool operator==(const RecordedCounts&) const = default;
};

struct RunEnd {
  RunOutcome outcome = RunOutcome::Completed;
  std::string time;                      // local time, "YYYY-MM-DD HH:MM:SS"
  std::optional<RecordedCounts> counts;  // an update's; none for a restore
  // False when its record could not be written and only the place the run reserved for its end
  // at its start holds it: the run ended all the same.
  bool recordWritten = true;
};

struct RunRecord {
  RunKind kind = RunKind::Update;
  std::filesystem::path folder;
  // An update's: its backup's manifest. A restore's: database, folder and time; the rest empty.
  BackupManifest manifest;
  std::string restoredBackup;  // a restore's: the folder name of the backup it put back
  std::optional<RunEnd> end;   // nullopt: the run did not end normally
};

// The runs on `database` recorded under `root`, the newest first. An absent root has none.
std::vector<RunRecord> ListRuns(const std::filesystem::path& root, const std::string& database);
// The same over several folders (HistoryPlace::roots), merged in one order.
std::vector<RunRecord> ListRuns(const std::vector<std::filesystem::path>& roots,
                                const std::string& database);

// What the tables hold now, as far as the runs tell.
struct TablesHistory {
  // The tables are as a run that ended normally left them (or no run is recorded). The backups of
  // earlier versions, which recorded no end, are taken as ended.
  bool settled = true;
  // The newest run, when it did not end normally.
  std::optional<RunRecord> unfinished;
  // The update whose table the tables hold, restores taken into account: a restore puts back the
  // state before the update it undoes. nullopt when no such update is recorded.
  std::optional<RunRecord> applied;
};

// `runs` newest first, as ListRuns gives them.
TablesHistory HistoryOf(const std::vector<RunRecord>& runs);

// Fills in what a new backup of `manifest.database` records of the runs under `roots` and of the
// table about to be applied: whether the tables it saves are settled, and `facts`.
void DescribeBackup(BackupManifest& manifest, const std::vector<std::filesystem::path>& roots,
                    const TableFacts& facts);

// The file every run folder carries from its start (an update's undo backup, a restore's record):
// a small place of fixed size where the run's end is written in place, without a new file or a
// single new block, when its record cannot be written (a disk left nearly full by the run).
std::pair<std::string_view, std::string> ReservedEndFile();

// Records in `backupFolder` that its update ended (`counts` for a completed one). Throws
// BackupError naming the folder when the record cannot be written: the message says whether the
// end was kept in the reserved place all the same (it then reads back as ended, its record not
// written) or is not known.
void MarkUpdateEnded(const std::filesystem::path& backupFolder, RunOutcome outcome,
                     const RecordedCounts& counts);

// Writes the record of a restore of the backup in `backupFolder` (whose manifest is `manifest`)
// under `root`, before the restore's first change; returns its folder. MarkRestoreEnded records
// its end. BackupError naming the folder when either cannot be written.
std::filesystem::path BeginRestoreRecord(const std::filesystem::path& root,
                                         const BackupManifest& manifest,
                                         const std::filesystem::path& backupFolder);
void MarkRestoreEnded(const std::filesystem::path& record);

// Removes the records of restores of `database` that began before the run folder `oldestKept`.
void RemoveRestoreRecordsBefore(const std::filesystem::path& root, const std::string& database,
                                const std::filesystem::path& oldestKept);

// Why the records of the run folder `folder` cannot be used, one message each naming the file.
std::vector<messages::Message> RunFolderProblems(const std::filesystem::path& folder);

// The backup a restore goes to when none is named: the newest of a settled state, and the newer
// ones it passes over (taken after a run that did not end). No choice when none is settled.
struct RestoreChoice {
  std::optional<BackupEntry> chosen;
  std::vector<BackupEntry> skipped;
};
RestoreChoice ChooseRestoreTarget(const std::vector<BackupEntry>& backups);

}  // namespace update
