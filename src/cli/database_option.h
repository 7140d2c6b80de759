#pragma once

#include <filesystem>
#include <optional>
#include <string>

// The --database and --backup-dir options that the commands which change a database share.
namespace cli {

struct DatabaseChoice {
  std::string databasePath;      // as the table components take it (Windows-1252)
  std::filesystem::path folder;  // the same, as a path of this system
  std::filesystem::path backupRoot;
};

// A folder given on the command line is a folder even without a separator in it, never an alias,
// so it is made absolute before the tables see it. Without one, the location the retail system
// keeps in the registry, taken as it stands, as the window takes it. The backup folder is
// `backupDir` made absolute, else the user's default. Prints the error and returns nullopt when
// either cannot be had.
std::optional<DatabaseChoice> ChooseDatabase(const std::optional<std::string>& database,
                                             const std::optional<std::string>& backupDir);

// Prints a Windows-1252 message to stderr as the error box words it.
void PrintError(const std::string& cp1252Message);
// The same for a message that holds text the operator typed, shown as typed (UTF-8).
void PrintErrorUtf8(const std::string& utf8Message);

}  // namespace cli
