#include "cli/backup_commands.h"

#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "cli/console_lists.h"
#include "cli/database_option.h"
#include "platform/cp1252.h"
#include "tables/database_location.h"
#include "tables/declarations.h"
#include "update/undo_backup.h"
#include "update/undo_restore.h"
#include "update/text.h"

namespace cli {
namespace {

using update::Utf8Path;

struct BackupOptions {
  std::optional<std::string> database;
  std::optional<std::string> backupDir;
  std::optional<std::string> backup;
  bool retailSystemClosed = false;
};

// The backups are filed by the folder the tables are in: a location that leads to none (an alias
// nobody defined, a registry without the value) can have none, and saying "no backup" would hide
// why.
bool LocationLeadsSomewhere(const DatabaseChoice& choice) {
  try {
    const auto folder = tables::ResolveDatabaseFolder(choice.databasePath, "CADNCM.DB",
                                                      tables::DefaultAliasFiles());
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error)) {
      PrintErrorUtf8(Utf8Path(folder) + ": folder not found");
      return false;
    }
  } catch (const std::exception& e) {
    PrintError(e.what());
    return false;
  }
  return true;
}

int ListBackups(const BackupOptions& options) {
  const auto choice = ChooseDatabase(options.database, options.backupDir);
  if (!choice || !LocationLeadsSomewhere(*choice)) return 1;
  const auto entries = update::ListUndoBackups(choice->backupRoot, choice->databasePath);
  if (entries.empty()) {
    std::fprintf(stderr, "No undo backup of %s in %s\n",
                 platform::Cp1252ToUtf8(choice->databasePath).c_str(), Utf8Path(choice->backupRoot).c_str());
    return 0;
  }
  for (const auto& entry : entries) {
    std::printf("%s  NCM records: %zu  products: %zu  IBPT file: %s (%llu bytes)\n  %s\n",
                entry.manifest.time.c_str(), entry.manifest.ncmRecords, entry.manifest.products,
                platform::Cp1252ToUtf8(entry.manifest.ibptFile).c_str(),
                static_cast<unsigned long long>(entry.manifest.ibptSize), Utf8Path(entry.folder).c_str());
  }
  return 0;
}

int Restore(const BackupOptions& options) {
  const auto choice = ChooseDatabase(options.database, options.backupDir);
  if (!choice || !LocationLeadsSomewhere(*choice)) return 1;

  std::filesystem::path folder;
  if (options.backup) {
    folder = std::filesystem::u8path(*options.backup);
    // A bare name is one of the backups in the backup folder.
    if (!folder.has_parent_path() && !std::filesystem::exists(folder)) folder = choice->backupRoot / folder;
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error)) {
      PrintErrorUtf8("The undo backup \"" + *options.backup + "\" was not found (looked for \"" +
                     Utf8Path(folder) + "\"); nothing was changed");
      return 1;
    }
  } else {
    const auto entries = update::ListUndoBackups(choice->backupRoot, choice->databasePath);
    if (entries.empty()) {
      PrintErrorUtf8("No undo backup of " + platform::Cp1252ToUtf8(choice->databasePath) + " in " +
                     Utf8Path(choice->backupRoot) + "; nothing was changed");
      return 1;
    }
    folder = entries.front().folder;
  }

  ProgressBar bar(IsTerminal(stderr));
  ConsoleProgressList lb1(bar);
  ConsoleLogList lb2(stdout, bar);
  ConsoleMessages messages(stdout, bar);
  std::unique_ptr<tables::TTable> tbCadpro = tables::MakeCadpro();
  std::unique_ptr<tables::TTable> tbCadNCM = tables::MakeCadNCM();
  try {
    const update::UndoBackup backup = update::ReadUndoBackup(folder);
    if (bar.Enabled()) lb1.SetProductTotal(static_cast<long long>(backup.manifest.products));
    tbCadpro->SetDatabaseName(choice->databasePath);
    tbCadNCM->SetDatabaseName(choice->databasePath);
    update::TaxRestore restore(*tbCadNCM, *tbCadpro, lb1, lb2, messages);
    restore.SetRetailSystemAnswers(options.retailSystemClosed, {});
    restore.Run(backup);
    tbCadNCM->Close();
    tbCadpro->Close();
    const update::RestoreCounters& counters = restore.Counters();
    std::fflush(stdout);
    std::fprintf(stderr,
                 "Restored from %s (%s): NCM records stored: %d; products restored: %d, "
                 "already as saved: %d, no longer in the table: %d, code on several products: %d\n",
                 Utf8Path(folder).c_str(), backup.manifest.time.c_str(), counters.ncmStored,
                 counters.productsRestored, counters.productsUnchanged, counters.productsMissing,
                 counters.productsAmbiguous);
    if (!counters.ncmRebuiltBecause.empty()) {
      std::fprintf(stderr, "CADNCM.DB was damaged and its files were rebuilt before the refill: %s\n",
                   platform::Cp1252ToUtf8(counters.ncmRebuiltBecause).c_str());
    }
    return 0;
  } catch (const std::exception& e) {
    bar.Hide();
    PrintError(e.what());
  }
  try {
    tbCadNCM->Close();
    tbCadpro->Close();
  } catch (const std::exception& e) {
    PrintError(e.what());
  }
  return 1;
}

void AddOptions(CLI::App* command, const std::shared_ptr<BackupOptions>& options) {
  command->add_option("--database", options->database,
                      "Folder that holds CADPRO.DB and CADNCM.DB (default: the registry value "
                      "PathServidor, as the window uses)");
  command->add_option("--backup-dir", options->backupDir,
                      "Folder of the undo backups (default: $XDG_DATA_HOME/pelmarin/backups, or "
                      "%LOCALAPPDATA%\\Pelmarin\\backups on Windows)");
}

}  // namespace

void AddBackupCommands(CLI::App& app) {
  {
    CLI::App* command = app.add_subcommand("backups", "List the undo backups of a database, newest first");
    auto options = std::make_shared<BackupOptions>();
    AddOptions(command, options);
    command->callback([options] {
      const int exitCode = ListBackups(*options);
      if (exitCode != 0) throw CLI::RuntimeError(exitCode);
    });
  }
  {
    CLI::App* command = app.add_subcommand(
        "restore",
        "Undo an update: refill CADNCM.DB and put back every product's four percentages from an "
        "undo backup (default: the newest of the database)");
    auto options = std::make_shared<BackupOptions>();
    AddOptions(command, options);
    command->add_option("BACKUP", options->backup, "The backup's folder, or its name in the backup folder");
    command->add_flag("--retail-system-closed", options->retailSystemClosed,
                      "The retail system is closed on every workstation: its lock files in the "
                      "database folder, when nothing here can tell them in use or left by a crash, "
                      "do not stop the restore (one seen in use stops it all the same)");
    command->callback([options] {
      const int exitCode = Restore(*options);
      if (exitCode != 0) throw CLI::RuntimeError(exitCode);
    });
  }
}

}  // namespace cli
