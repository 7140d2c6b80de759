#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "update/history_place.h"

// The --database and --backup-dir options that the commands which change a database share.
namespace cli {

struct DatabaseChoice {
  std::string databasePath;      // as the table components take it (Windows-1252)
  std::filesystem::path folder;  // the same, as a path of this system
  // Where this run's records go (history.root), and every folder of the database's history.
  std::filesystem::path backupRoot;
  update::HistoryPlace history;
  std::filesystem::path localRoot;  // the user's own folder, where earlier versions kept it
  std::optional<std::filesystem::path> backupDir;
};

// A folder given on the command line is a folder even without a separator in it, never an alias,
// so it is made absolute before the tables see it. Without one, the location the retail system
// keeps in the registry, taken as it stands, as the window takes it. The backup folder is
// `backupDir` made absolute, else the user's default. Prints the error and returns nullopt when
// either cannot be had.
std::optional<DatabaseChoice> ChooseDatabase(const std::optional<std::string>& database,
                                             const std::optional<std::string>& backupDir);

// For a command that records its run: where it goes, made sure of (HistoryToWrite), the note
// said when it is not the database's own. Prints the error and returns false when the history
// folder cannot be used.
bool ChooseHistoryForWriting(DatabaseChoice& choice);

// Says on stderr what cannot be read in the database's history, and, once, that runs of this
// database wait in the user's own folder to be moved.
void SayHistoryNotes(const DatabaseChoice& choice);

// Prints a Windows-1252 message to stderr as the error box words it.
void PrintError(const std::string& cp1252Message);
// The same for a message that holds text the operator typed, shown as typed (UTF-8).
void PrintErrorUtf8(const std::string& utf8Message);

}  // namespace cli
