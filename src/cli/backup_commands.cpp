/*
 * Adds the backups, status and restore commands and carries them out. Each one turns its options
 * into a DatabaseChoice, checks that the location leads to a folder, and then works from the runs
 * and backups found under the history roots. The functions return an exit code, which the
 * command's callback passes on to CLI11. OperatorText takes and gives Windows-1252 while
 * OperatorTextUtf8 takes and gives UTF-8, so facts are converted to suit the one called.
 */
#include "cli/backup_commands.h"
#include "cli/operator_language.h"

#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "cli/console_lists.h"
#include "cli/database_option.h"
#include "paradox/table.h"
#include "platform/local_time.h"
#include "tables/database_location.h"
#include "text/cp1252.h"
#include "update/errors.h"
#include "update/history_place.h"
#include "update/text.h"
#include "update/undo_backup.h"
#include "update/undo_records.h"
#include "update/undo_restore.h"
#include "update/update_status.h"

namespace cli {
namespace {

using messages::Id;

using update::Utf8Path;

// Shared by the three commands; an option that a command does not offer keeps its default. Only
// backups sets moveLocal, and only restore sets backup and retailSystemClosed.
struct BackupOptions {
  std::optional<std::string> database;
  std::optional<std::string> backupDir;
  // A path or the bare name of a backup; without it Restore chooses one itself.
  std::optional<std::string> backup;
  bool retailSystemClosed = false;
  bool moveLocal = false;
};

// Who made a run, where its record says: " by ana on CAIXA2"; empty for earlier versions' runs.
std::string RunBy(const update::BackupManifest& m) {
  if (m.user.empty() && m.workstation.empty()) return {};
  // Reached when at least one name is known, so the other shows as "?": no user and workstation
  // CAIXA2 give "? on CAIXA2". The names are recorded in UTF-8; one that does not convert is shown
  // with its bytes as they are.
  const auto known = [](const std::string& name) {
    return name.empty() ? std::string("?") : text::Utf8ToCp1252(name).value_or(name);
  };
  return OperatorText(Id::UpdateRunBy,
                      {{"user", known(m.user)}, {"workstation", known(m.workstation)}});
}

// Runs that could not be moved are listed one by one but do not make the command fail; only an
// exception gives exit code 1.
int MoveLocalRuns(const DatabaseChoice& choice) {
  try {
    const update::MovedRuns moved = update::MoveEarlierRuns(choice.databasePath, choice.localRoot);
    const std::string history = Utf8Path(update::DatabaseHistoryFolder(choice.databasePath));
    std::fprintf(stderr, "%s\n",
                 OperatorTextUtf8(Id::UpdateHistoryMoved,
                                  {{"moved", std::to_string(moved.moved)}, {"history", history}})
                     .c_str());
    for (const auto& folder : moved.leftInPlace) {
      std::fprintf(
          stderr, "%s\n",
          OperatorTextUtf8(Id::UpdateHistoryLeftInPlace, {{"folder", Utf8Path(folder)}}).c_str());
    }
    // Comes after the move, so a move that threw is not marked as offered. Runs left in place do
    // not prevent the mark.
    update::MarkMoveOffered(choice.databasePath, choice.localRoot);
    return 0;
  } catch (const std::exception& e) {
    PrintError(OperatorText(e));
    return 1;
  }
}

// The backups are filed by the folder the tables are in: a location that leads to none (an alias
// nobody defined, a registry without the value) can have none, and saying "no backup" would hide
// why.
bool LocationLeadsSomewhere(const DatabaseChoice& choice) {
  try {
    const auto folder = tables::ResolveDatabaseFolder(choice.databasePath, "CADNCM.DB",
                                                      tables::DefaultAliasFiles());
    std::error_code error;
    // With an error_code a folder that cannot be reached counts as missing instead of throwing;
    // the catch below is for a location that cannot be resolved.
    if (!std::filesystem::is_directory(folder, error)) {
      PrintErrorUtf8(OperatorTextUtf8(Id::CliFolderNotFound, {{"folder", Utf8Path(folder)}}));
      return false;
    }
  } catch (const std::exception& e) {
    PrintError(OperatorText(e));
    return false;
  }
  return true;
}

// Gives UTF-8, with a space only between two parts: state "SP" and version "9" give "SP 9",
// version "9" alone gives "9", and neither gives an empty string, which ListBackups tests for.
std::string TableName(const update::BackupManifest& m) {
  std::string name = text::Cp1252ToUtf8(m.tableState);
  if (!m.tableVersion.empty())
    name += (name.empty() ? "" : " ") + text::Cp1252ToUtf8(m.tableVersion);
  return name;
}

// How the update of the backup in `folder` ended, from the runs' records.
std::string EndText(const std::vector<update::RunRecord>& runs,
                    const std::filesystem::path& folder) {
  for (const auto& run : runs) {
    if (run.folder != folder) continue;
    // Tests whether the manifest has the settled flag at all, not its value: a record with the
    // flag but no end is a run that did not end, and one without the flag comes from an earlier
    // version, which says nothing about the end.
    if (!run.end)
      return OperatorText(run.manifest.settled ? Id::CliEndDidNotEnd : Id::CliEndEarlierVersion);
    // An end kept only in the run's reserved place is an end all the same.
    const std::string notWritten =
        run.end->recordWritten ? std::string() : OperatorText(Id::CliEndRecordNotWritten);
    if (run.end->outcome == update::RunOutcome::Unchanged)
      return OperatorText(Id::CliEndUnchanged, {{"time", run.end->time}}) + notWritten;
    return OperatorText(Id::CliEnded, {{"time", run.end->time}}) + notWritten;
  }
  // No run record has this folder.
  return OperatorText(Id::CliEndUnknown);
}

int ListBackups(const BackupOptions& options) {
  const auto choice = ChooseDatabase(options.database, options.backupDir);
  if (!choice || !LocationLeadsSomewhere(*choice)) return 1;
  // Moving takes the place of listing: the command ends here.
  if (options.moveLocal) return MoveLocalRuns(*choice);
  SayHistoryNotes(*choice);
  const auto entries = update::ListUndoBackups(choice->history.roots, choice->databasePath);
  // Having no backups is not a failure: the exit code is 0, and the text goes to stderr so that
  // stdout holds nothing but backups.
  if (entries.empty()) {
    std::fprintf(
        stderr, "%s\n",
        OperatorTextUtf8(Id::CliNoBackups, {{"database", text::Cp1252ToUtf8(choice->databasePath)},
                                            {"root", Utf8Path(choice->backupRoot)}})
            .c_str());
    return 0;
  }
  // Read once for the whole list; EndText then searches it for each backup.
  const auto runs = update::ListRuns(choice->history.roots, choice->databasePath);
  for (const auto& entry : entries) {
    std::printf(
        "%s%s\n",
        OperatorTextUtf8(Id::CliBackupLine, {{"time", entry.manifest.time},
                                             {"ncm", std::to_string(entry.manifest.ncmRecords)},
                                             {"products", std::to_string(entry.manifest.products)},
                                             {"file", text::Cp1252ToUtf8(entry.manifest.ibptFile)},
                                             {"bytes", std::to_string(entry.manifest.ibptSize)}})
            .c_str(),
        text::Cp1252ToUtf8(RunBy(entry.manifest)).c_str());
    const std::string table = TableName(entry.manifest);
    // Three states, not two: a manifest without the flag gets the text for earlier versions
    // instead of being taken for not settled.
    const Id settled = !entry.manifest.settled.has_value() ? Id::CliBackupSettledEarlier
                       : *entry.manifest.settled           ? Id::CliBackupSettled
                                                           : Id::CliBackupNotSettled;
    // The line above gives the whole path of the table's file, this one just its name. The path is
    // converted to UTF-8 before u8path reads it, or accented letters would be misread.
    const std::string state = OperatorTextUtf8(
        Id::CliBackupTables,
        {{"file",
          Utf8Path(
              std::filesystem::u8path(text::Cp1252ToUtf8(entry.manifest.ibptFile)).filename())},
         {"table",
          table.empty() ? std::string() : OperatorTextUtf8(Id::CliBackupTable, {{"table", table}})},
         {"settled", text::Cp1252ToUtf8(OperatorText(settled))}});
    std::printf("%s\n%s\n  %s\n", state.c_str(),
                text::Cp1252ToUtf8(
                    OperatorText(Id::CliBackupThatUpdate, {{"end", EndText(runs, entry.folder)}}))
                    .c_str(),
                Utf8Path(entry.folder).c_str());
  }
  return 0;
}

// The parts about the last update are printed only as far as the records hold them; the count of
// NCM records comes from the table itself, with or without a history.
int ShowStatus(const BackupOptions& options) {
  const auto choice = ChooseDatabase(options.database, options.backupDir);
  if (!choice || !LocationLeadsSomewhere(*choice)) return 1;
  const auto folder =
      tables::ResolveDatabaseFolder(choice->databasePath, "CADNCM.DB", tables::DefaultAliasFiles());
  // Taken once, so that the validity and the date printed beside it agree even if midnight passes
  // meanwhile.
  const auto today = platform::LocalToday();
  SayHistoryNotes(*choice);
  const update::TablesHistory history =
      update::HistoryOf(update::ListRuns(choice->history.roots, choice->databasePath));
  std::printf("%s\n",
              OperatorTextUtf8(Id::CliStatusDatabase, {{"folder", Utf8Path(folder)}}).c_str());
  if (!history.applied) {
    std::printf(
        "%s\n",
        OperatorTextUtf8(Id::CliStatusNone, {{"root", Utf8Path(choice->backupRoot)}}).c_str());
  } else {
    const update::RunRecord& run = *history.applied;
    const update::BackupManifest& m = run.manifest;
    std::printf("%s%s\n",
                OperatorTextUtf8(Id::CliStatusLast, {{"time", update::AppliedTime(run)},
                                                     {"file", text::Cp1252ToUtf8(m.ibptFile)},
                                                     {"backup", Utf8Path(run.folder.filename())}})
                    .c_str(),
                text::Cp1252ToUtf8(RunBy(m)).c_str());
    const auto known = [](const std::string& text) {
      return text.empty() ? std::string("?") : text;
    };
    // Indexed by the value ValidityOfApplied returns, so the order here must follow that
    // enumeration's, and a value added there needs a text here.
    static constexpr Id kValidity[] = {Id::CliValidityUnknown, Id::CliValidToday,
                                       Id::CliNotYetValidToday, Id::CliExpired};
    // The key and the validity are sentences of their own that drop out when nothing is recorded.
    // With only one of the two dates recorded the validity stays and the other date shows as "?".
    const std::string table = OperatorText(
        Id::CliStatusTable,
        {{"state", known(m.tableState)},
         {"version", known(m.tableVersion)},
         {"key", m.tableKey.empty() ? std::string()
                                    : OperatorText(Id::CliStatusKey, {{"key", m.tableKey}})},
         {"validity",
          m.tableValidFrom.empty() && m.tableValidUntil.empty()
              ? std::string()
              : OperatorText(Id::CliStatusValid, {{"from", known(m.tableValidFrom)},
                                                  {"until", known(m.tableValidUntil)}})},
         {"today", OperatorText(kValidity[static_cast<int>(update::ValidityOfApplied(m, today))])},
         {"date", update::DateText(today)}});
    std::printf("%s\n", text::Cp1252ToUtf8(table).c_str());
    // A run may have no end, or an end without counts; both are tested before the numbers are
    // read.
    if (run.end && run.end->counts) {
      const update::RecordedCounts& c = *run.end->counts;
      WriteLine(stdout, OperatorText(Id::CliStatusCounts,
                                     {{"ncm", std::to_string(c.ncmStored)},
                                      {"skipped", std::to_string(c.linesSkipped)},
                                      {"updated", std::to_string(c.productsUpdated)},
                                      {"changed", std::to_string(c.productsChanged)},
                                      {"withoutNcm", std::to_string(c.productsWithoutNcm)},
                                      {"notFound", std::to_string(c.productsNotFound)}}));
    }
  }
  if (history.applied && history.applied->end && !history.applied->end->recordWritten) {
    WriteLine(stdout, OperatorText(Id::CliStatusEndNotWritten));
  }
  // An unfinished run is mentioned only while the tables are not settled.
  if (!history.settled && history.unfinished) {
    const update::RunRecord& run = *history.unfinished;
    std::printf(
        "%s\n",
        OperatorTextUtf8(run.kind == update::RunKind::Update ? Id::CliStatusUnfinishedUpdate
                                                             : Id::CliStatusUnfinishedRestore,
                         {{"time", run.manifest.time}, {"backup", Utf8Path(run.folder.filename())}})
            .c_str());
  }
  // Opened for reading only. A failure here comes after the history has been printed, so the
  // operator still sees that part, but the exit code is 1.
  try {
    const auto ncm = paradox::Table::Open(folder, "CADNCM.DB", paradox::Access::Read);
    WriteLine(stdout, OperatorText(Id::CliStatusNcmRecords,
                                   {{"count", std::to_string(ncm->Info().recordCount)}}));
  } catch (const std::exception& e) {
    PrintError(OperatorText(e));
    return 1;
  }
  return 0;
}

// Settles which folder to restore from, by name or by choice, and only then starts the restore.
// The checks run from left to right: choice must be known to hold a value before the next two use
// it.
int Restore(const BackupOptions& options) {
  auto choice = ChooseDatabase(options.database, options.backupDir);
  if (!choice || !LocationLeadsSomewhere(*choice) || !ChooseHistoryForWriting(*choice)) return 1;
  SayHistoryNotes(*choice);

  std::filesystem::path folder;
  if (options.backup) {
    // A path with a folder in it, or a name that exists in the current directory, is taken as it
    // stands and not looked for in the history.
    folder = std::filesystem::u8path(*options.backup);
    // A bare name is one of the backups of the database's history, wherever it is kept.
    if (!folder.has_parent_path() && !std::filesystem::exists(folder)) {
      const std::filesystem::path name = folder;
      // The place named in the error below if no root has the backup.
      folder = choice->backupRoot / name;
      // The first root that holds a folder of this name wins, so the order of the roots decides
      // when two of them have it.
      for (const auto& root : choice->history.roots) {
        std::error_code error;
        if (std::filesystem::is_directory(root / name, error)) {
          folder = root / name;
          break;
        }
      }
    }
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error)) {
      PrintErrorUtf8(OperatorTextUtf8(Id::CliBackupNotFound,
                                      {{"name", *options.backup}, {"folder", Utf8Path(folder)}}));
      return 1;
    }
  } else {
    const auto entries = update::ListUndoBackups(choice->history.roots, choice->databasePath);
    if (entries.empty()) {
      PrintErrorUtf8(OperatorTextUtf8(Id::CliNoBackupsNothingChanged,
                                      {{"database", text::Cp1252ToUtf8(choice->databasePath)},
                                       {"root", Utf8Path(choice->backupRoot)}}));
      return 1;
    }
    // Returns the backup to use together with those it passed over. Having backups is not enough:
    // chosen can still be empty, and then nothing is restored.
    const update::RestoreChoice target = update::ChooseRestoreTarget(entries);
    if (!target.chosen) {
      PrintErrorUtf8(OperatorTextUtf8(Id::CliNoSettledBackup,
                                      {{"database", text::Cp1252ToUtf8(choice->databasePath)}}));
      return 1;
    }
    folder = target.chosen->folder;
    std::fprintf(
        stderr, "%s\n",
        OperatorTextUtf8(Id::CliRestoring, {{"backup", Utf8Path(folder.filename())}}).c_str());
    // Told to the operator because the backup restored is then not the one that might be expected.
    for (const auto& skipped : target.skipped) {
      std::fprintf(
          stderr, "%s\n",
          OperatorTextUtf8(Id::CliPassedOver, {{"backup", Utf8Path(skipped.folder.filename())}})
              .c_str());
    }
  }

  // Declared outside the try, so that the handlers can still hide the bar. It is given to both
  // lists and the messages, which write to the same console, and is enabled only when stderr is a
  // terminal.
  ProgressBar bar(IsTerminal(stderr));
  ConsoleProgressList lb1(bar);
  ConsoleLogList lb2(stdout, bar);
  ConsoleMessages messages(stdout, bar);
  try {
    // Read in full before the restore starts: a backup that cannot be read throws here, with
    // RunTaxRestore not yet called.
    const update::UndoBackup backup = update::ReadUndoBackup(folder);
    if (bar.Enabled()) lb1.SetProductTotal(static_cast<long long>(backup.manifest.products));
    const update::RestoreCounters counters = update::RunTaxRestore(
        {choice->databasePath, folder, choice->backupRoot, options.retailSystemClosed}, backup, lb1,
        lb2, messages);
    // stdout is buffered when it goes to a file or a pipe; without the flush the summary on stderr
    // could appear ahead of the log lines that precede it.
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n",
                 OperatorTextUtf8(Id::CliRestored,
                                  {{"folder", Utf8Path(folder)},
                                   {"time", backup.manifest.time},
                                   {"ncm", std::to_string(counters.ncmStored)},
                                   {"restored", std::to_string(counters.productsRestored)},
                                   {"unchanged", std::to_string(counters.productsUnchanged)},
                                   {"missing", std::to_string(counters.productsMissing)},
                                   {"ambiguous", std::to_string(counters.productsAmbiguous)}})
                     .c_str());
    // Holds the reason when the NCM table was rebuilt, and is empty otherwise.
    if (!counters.ncmRebuiltBecause.empty()) {
      std::fprintf(stderr, "%s\n",
                   OperatorTextUtf8(Id::CliNcmRebuilt,
                                    {{"detail", text::Cp1252ToUtf8(counters.ncmRebuiltBecause)}})
                       .c_str());
    }
    return 0;
  } catch (const update::RetailSystemMayRunError& e) {
    // The bar goes first, so that the error does not land on its line. Handlers are tried in
    // order, so the two for the retail system stand before the general one, which would return 1
    // instead of their own exit code.
    bar.Hide();
    PrintError(OperatorText(e));
    WriteLine(stderr, OperatorText(messages::Id::CliRetailSystemClosedHint));
    return kRetailSystemExitCode;
  } catch (const update::RetailSystemRunningError& e) {
    // Refused before anything changed, as an update is: the same exit code.
    bar.Hide();
    PrintError(OperatorText(e));
    return kRetailSystemExitCode;
  } catch (const std::exception& e) {
    bar.Hide();
    PrintError(OperatorText(e));
  }
  return 1;
}

// CLI11 keeps references to these fields and writes to them while parsing, which happens after
// this function has returned, so the options must live at least until then.
void AddOptions(CLI::App* command, const std::shared_ptr<BackupOptions>& options) {
  command->add_option("--database", options->database, HelpText(messages::Id::HelpDatabase))
      ->type_name(HelpText(messages::Id::HelpArgFolder));
  command->add_option("--backup-dir", options->backupDir, HelpText(messages::Id::HelpBackupDir))
      ->type_name(HelpText(messages::Id::HelpArgFolder));
}

}  // namespace

void AddBackupCommands(CLI::App& app) {
  {
    CLI::App* command = app.add_subcommand("backups", HelpText(messages::Id::HelpBackups));
    // The callback's copy of the pointer keeps the options alive after this function returns. Each
    // command has its own set, so none sees another's values.
    auto options = std::make_shared<BackupOptions>();
    AddOptions(command, options);
    command->add_flag("--move-local", options->moveLocal, HelpText(messages::Id::HelpMoveLocal));
    command->callback([options] {
      const int exitCode = ListBackups(*options);
      // A callback returns nothing, so a failure's exit code travels as CLI11's RuntimeError;
      // success simply returns.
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
    // Without leading dashes this is a positional argument, and it is not marked as required:
    // "restore" alone leaves it unset and Restore chooses.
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
