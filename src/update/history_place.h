#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "messages/message.h"

// Where a database's history lives: its runs' records and undo backups (undo_records.h,
// undo_backup.h), and so what the guards and the status read. A shop runs the update from any of
// its workstations on one database folder, so the history lives in that folder, in a folder of
// ours that the retail system's engine never looks into; every workstation then sees the same
// runs. Earlier versions kept it in each user's local data folder, which is still read, so that
// the backups made there stay listed and restorable until they are moved.
namespace update {

// The folder of ours inside the database folder, and the folder of the runs in it.
inline constexpr std::string_view kHistoryFolderName = "Pelmarin";
inline constexpr std::string_view kHistoryRunsName = "backups";

// <database folder>/Pelmarin/backups for the database location `database` (Windows-1252).
std::filesystem::path DatabaseHistoryFolder(const std::string& database);

struct HistoryPlace {
  // Where this run's records are written: the database's own history, the operator's
  // --backup-dir, or the user's local folder when the database folder cannot take ours.
  std::filesystem::path root;
  // Every folder whose runs make up the database's history, `root` first, then the database's
  // own and the user's local folder where they differ from it; a --backup-dir alone, which holds
  // a history of its own.
  std::vector<std::filesystem::path> roots;
  // Said when `root` is not the database's own history although no --backup-dir asked for
  // another: why, and which folder is used instead.
  std::optional<messages::Message> note;
};

// The places for a run that only reads the history (status, backups, the window's status line).
// `localRoot` is the user's local folder (platform::DefaultBackupFolder), `backupDir` the
// operator's choice, if any.
HistoryPlace HistoryToRead(const std::string& database, const std::filesystem::path& localRoot,
                           const std::optional<std::filesystem::path>& backupDir);

// The same for a run that records itself (an update, a restore): the database's history folder
// is made where it is missing and tried with a file of its own. Where the database folder does
// not take it (a read-only share, no right to make a folder), `root` is the user's local folder
// and `note` says so. A history folder that is something else (a file, a loop of symbolic links)
// is refused with HistoryPlaceError naming it: nothing else would notice the runs it hides.
HistoryPlace HistoryToWrite(const std::string& database, const std::filesystem::path& localRoot,
                            const std::optional<std::filesystem::path>& backupDir);

// What cannot be read in the history's folders: a root that is not a folder, a run's record that
// is damaged, changed by hand or written by a newer version. One message each, naming the file;
// the other records are read as ever.
std::vector<messages::Message> HistoryProblems(const std::vector<std::filesystem::path>& roots);

// The runs of `database` recorded in `localRoot` (the user's folder of earlier versions), when
// they have not been offered for moving yet: their count; 0 when none or already offered.
// MarkMoveOffered records that they were, so that they are offered once.
std::size_t EarlierRunsToOffer(const std::string& database, const std::filesystem::path& localRoot);
void MarkMoveOffered(const std::string& database, const std::filesystem::path& localRoot);

// Moves the runs of `database` from `localRoot` into the database's history folder, each whole
// (copied under a temporary name, flushed, renamed, then removed from the local folder). A run
// whose name is already taken there stays where it is. Returns how many were moved; BackupError
// naming the folder when one cannot be written (those moved before it stay moved).
struct MovedRuns {
  std::size_t moved = 0;
  std::vector<std::filesystem::path> leftInPlace;
};
MovedRuns MoveEarlierRuns(const std::string& database, const std::filesystem::path& localRoot);

}  // namespace update
