#include "cli/operator_language.h"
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
#include "paradox/table.h"
#include "platform/local_time.h"
#include "update/undo_backup.h"
#include "update/undo_records.h"
#include "update/undo_restore.h"
#include "update/text.h"
#include "update/update_status.h"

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

std::string TableName(const update::BackupManifest& m) {
  std::string name = platform::Cp1252ToUtf8(m.tableState);
  if (!m.tableVersion.empty()) name += (name.empty() ? "" : " ") + platform::Cp1252ToUtf8(m.tableVersion);
  return name;
}

// How the update of the backup in `folder` ended, from the runs' records.
std::string EndText(const std::vector<update::RunRecord>& runs, const std::filesystem::path& folder) {
  for (const auto& run : runs) {
    if (run.folder != folder) continue;
    if (!run.end) return run.manifest.settled ? "did not end" : "(earlier version: no record of its end)";
    if (run.end->outcome == update::RunOutcome::Unchanged) return "changed nothing (" + run.end->time + ")";
    return "ended " + run.end->time;
  }
  return "(no record of its end)";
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
  const auto runs = update::ListRuns(choice->backupRoot, choice->databasePath);
  for (const auto& entry : entries) {
    std::printf("%s  NCM records: %zu  products: %zu  IBPT file: %s (%llu bytes)\n",
                entry.manifest.time.c_str(), entry.manifest.ncmRecords, entry.manifest.products,
                platform::Cp1252ToUtf8(entry.manifest.ibptFile).c_str(),
                static_cast<unsigned long long>(entry.manifest.ibptSize));
    std::string state = "  the tables before applying " +
                        Utf8Path(std::filesystem::u8path(platform::Cp1252ToUtf8(entry.manifest.ibptFile)).filename());
    const std::string table = TableName(entry.manifest);
    if (!table.empty()) state += " (table " + table + ")";
    state += !entry.manifest.settled.has_value() ? ": taken by an earlier version, taken as settled"
             : *entry.manifest.settled
                 ? ": settled"
                 : ": NOT settled, left by a run that did not end (restore passes over it unless named)";
    std::printf("%s\n  that update %s\n  %s\n", state.c_str(), EndText(runs, entry.folder).c_str(),
                Utf8Path(entry.folder).c_str());
  }
  return 0;
}

int ShowStatus(const BackupOptions& options) {
  const auto choice = ChooseDatabase(options.database, options.backupDir);
  if (!choice || !LocationLeadsSomewhere(*choice)) return 1;
  const auto folder =
      tables::ResolveDatabaseFolder(choice->databasePath, "CADNCM.DB", tables::DefaultAliasFiles());
  const auto today = platform::LocalToday();
  const update::TablesHistory history =
      update::HistoryOf(update::ListRuns(choice->backupRoot, choice->databasePath));
  std::printf("Database: %s\n", Utf8Path(folder).c_str());
  if (!history.applied) {
    std::printf("Last update: none recorded in %s\n", Utf8Path(choice->backupRoot).c_str());
  } else {
    const update::RunRecord& run = *history.applied;
    const update::BackupManifest& m = run.manifest;
    std::printf("Last update: %s, IBPT file: %s (undo backup %s)\n", update::AppliedTime(run).c_str(),
                platform::Cp1252ToUtf8(m.ibptFile).c_str(), Utf8Path(run.folder.filename()).c_str());
    std::string table = "Table: state " + (m.tableState.empty() ? std::string("?") : m.tableState) +
                        ", version " + (m.tableVersion.empty() ? std::string("?") : m.tableVersion);
    if (!m.tableKey.empty()) table += ", key " + m.tableKey;
    if (!m.tableValidFrom.empty() || !m.tableValidUntil.empty()) {
      table += ", valid " + (m.tableValidFrom.empty() ? std::string("?") : m.tableValidFrom) + " to " +
               (m.tableValidUntil.empty() ? std::string("?") : m.tableValidUntil);
    }
    static constexpr const char* kValidity[] = {"validity unknown", "valid today", "NOT YET VALID today",
                                                "EXPIRED"};
    table += std::string(": ") + kValidity[static_cast<int>(update::ValidityOfApplied(m, today))] + " (" +
             update::DateText(today) + ")";
    std::printf("%s\n", platform::Cp1252ToUtf8(table).c_str());
    if (run.end && run.end->counts) {
      const update::RecordedCounts& c = *run.end->counts;
      std::printf("Counts: NCM records stored %d, file lines skipped %d; products updated %d (values "
                  "changed %d), without NCM %d, NCM not found %d\n",
                  c.ncmStored, c.linesSkipped, c.productsUpdated, c.productsChanged,
                  c.productsWithoutNcm, c.productsNotFound);
    }
  }
  if (!history.settled && history.unfinished) {
    const update::RunRecord& run = *history.unfinished;
    std::printf("Warning: the last %s (%s, %s) did not end: the tables hold what it left\n",
                run.kind == update::RunKind::Update ? "update" : "restore", run.manifest.time.c_str(),
                Utf8Path(run.folder.filename()).c_str());
  }
  try {
    const auto ncm = paradox::Table::Open(folder, "CADNCM.DB", paradox::Access::Read);
    std::printf("CADNCM.DB: %lld records\n", static_cast<long long>(ncm->Info().recordCount));
  } catch (const std::exception& e) {
    PrintError(e.what());
    return 1;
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
    const update::RestoreChoice target = update::ChooseRestoreTarget(entries);
    if (!target.chosen) {
      PrintErrorUtf8("No undo backup of " + platform::Cp1252ToUtf8(choice->databasePath) +
                     " holds a settled state (each was taken after a run that did not end); name "
                     "the one to restore (see \"pelmarin-cli backups\"); nothing was changed");
      return 1;
    }
    folder = target.chosen->folder;
    std::fprintf(stderr, "Restoring %s, the newest backup of a settled state\n",
                 Utf8Path(folder.filename()).c_str());
    for (const auto& skipped : target.skipped) {
      std::fprintf(stderr, "Passed over %s: taken after a run that did not end (name it to restore it)\n",
                   Utf8Path(skipped.folder.filename()).c_str());
    }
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
    restore.Run(backup, folder, choice->backupRoot);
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
  command->add_option("--database", options->database, HelpText(messages::Id::HelpDatabase));
  command->add_option("--backup-dir", options->backupDir, HelpText(messages::Id::HelpBackupDir));
}

}  // namespace

void AddBackupCommands(CLI::App& app) {
  {
    CLI::App* command = app.add_subcommand("backups", HelpText(messages::Id::HelpBackups));
    auto options = std::make_shared<BackupOptions>();
    AddOptions(command, options);
    command->callback([options] {
      const int exitCode = ListBackups(*options);
      if (exitCode != 0) throw CLI::RuntimeError(exitCode);
    });
  }
  {
    CLI::App* command = app.add_subcommand("status", HelpText(messages::Id::HelpStatus));
    auto options = std::make_shared<BackupOptions>();
    AddOptions(command, options);
    command->callback([options] {
      const int exitCode = ShowStatus(*options);
      if (exitCode != 0) throw CLI::RuntimeError(exitCode);
    });
  }
  {
    CLI::App* command = app.add_subcommand("restore", HelpText(messages::Id::HelpRestore));
    auto options = std::make_shared<BackupOptions>();
    AddOptions(command, options);
    command->add_option("BACKUP", options->backup, HelpText(messages::Id::HelpBackupName));
    command->add_flag("--retail-system-closed", options->retailSystemClosed,
                      HelpText(messages::Id::HelpRestoreRetailSystemClosed));
    command->callback([options] {
      const int exitCode = Restore(*options);
      if (exitCode != 0) throw CLI::RuntimeError(exitCode);
    });
  }
}

}  // namespace cli
