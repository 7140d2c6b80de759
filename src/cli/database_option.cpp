/*
 * Settles which database a command works on and where its history is read or written.
 * ChooseDatabase fills a DatabaseChoice from the given folder or the registry's location, then
 * finds the history to read. ChooseHistoryForWriting later replaces that history in the same
 * object, so it relies on the database path, local root and backup folder already being set. Both
 * print their own failures, which leaves the caller only to stop.
 */
#include "cli/database_option.h"

#include <cstdio>
#include <exception>
#include <system_error>

#include "cli/console_lists.h"
#include "cli/operator_language.h"
#include "platform/backup_folder.h"
#include "tables/database_location.h"
#include "text/cp1252.h"
#include "text/path_text.h"
#include "update/database_path.h"
#include "update/error_text.h"
#include "update/text.h"

namespace cli {

void PrintError(const std::string& cp1252Message) {
  // Buffered output goes first, so the error follows it when both streams share one destination.
  std::fflush(stdout);
  WriteLine(stderr, update::ErrorBoxText(cp1252Message));
}

void PrintErrorUtf8(const std::string& utf8Message) {
  std::fflush(stdout);
  // The rule looks at the last byte alone, which reads the same in UTF-8 as in Windows-1252.
  std::fprintf(stderr, "%s\n", update::ErrorBoxText(utf8Message).c_str());
}

std::optional<DatabaseChoice> ChooseDatabase(const std::optional<std::string>& database,
                                             const std::optional<std::string>& backupDir) {
  DatabaseChoice choice;
  if (database) {
    // The tables take their location as Windows-1252 text, and read it as they read the
    // registry's.
    std::error_code error;
    const std::optional<std::string> given = text::Utf8ToCp1252(*database);
    if (given) choice.folder = std::filesystem::absolute(tables::FolderPath(*given), error);
    // The absolute path can take in the current directory, whose name may not fit Windows-1252
    // even when the typed text does, so the whole path is converted again. Typed text that does
    // not convert, a failed absolute() and this conversion all end in the same message.
    const std::optional<std::string> converted =
        !given || error ? std::nullopt : text::Utf8ToCp1252(text::Utf8Path(choice.folder));
    if (!converted) {
      PrintErrorUtf8(OperatorTextUtf8(messages::Id::CliDatabaseNotCp1252, {{"name", *database}}));
      return std::nullopt;
    }
    choice.databasePath = *converted;
  } else {
    try {
      choice.databasePath = update::ReadDatabasePath();
    } catch (const std::exception& e) {
      PrintError(OperatorText(e));
      return std::nullopt;
    }
    // Where the tables will be looked for; an alias that leads nowhere is said when they are.
    try {
      choice.folder = tables::ResolveDatabaseFolder(choice.databasePath, "CADNCM.DB",
                                                    tables::DefaultAliasFiles());
    } catch (const std::exception&) {
      // The choice still succeeds here: the folder becomes the location read as a plain path, and
      // databasePath stays as it was read.
      choice.folder = tables::FolderPath(choice.databasePath);
    }
  }
  if (backupDir) {
    std::error_code error;
    // With an error code, a failure is reported below in the operator's words instead of being
    // thrown.
    choice.backupDir = std::filesystem::absolute(std::filesystem::u8path(*backupDir), error);
    if (error) {
      PrintErrorUtf8(
          OperatorTextUtf8(messages::Id::CliBackupFolderUnusable, {{"name", *backupDir}}));
      return std::nullopt;
    }
  }
  choice.localRoot = platform::DefaultBackupFolder();
  // The local root and backup folder must be set before this call, which takes both.
  choice.history = update::HistoryToRead(choice.databasePath, choice.localRoot, choice.backupDir);
  choice.backupRoot = choice.history.root;
  return choice;
}

bool ChooseHistoryForWriting(DatabaseChoice& choice) {
  try {
    choice.history =
        update::HistoryToWrite(choice.databasePath, choice.localRoot, choice.backupDir);
  } catch (const std::exception& e) {
    PrintError(OperatorText(e));
    return false;
  }
  // backupRoot repeats history.root, so it has to be set again whenever the history is replaced.
  choice.backupRoot = choice.history.root;
  if (choice.history.note) {
    WriteLine(stderr, OperatorText(messages::Id::CliWarning,
                                   {{"text", OperatorText(*choice.history.note)}}));
  }
  return true;
}

void SayHistoryNotes(const DatabaseChoice& choice) {
  for (const messages::Message& problem : update::HistoryProblems(choice.history.roots)) {
    WriteLine(stderr, OperatorText(messages::Id::CliWarning, {{"text", OperatorText(problem)}}));
  }
  // The problems above are said on each call; only the offer to move runs depends on this count.
  const std::size_t waiting = update::EarlierRunsToOffer(choice.databasePath, choice.localRoot);
  if (waiting == 0) return;
  WriteLine(stderr, OperatorText(messages::Message(
                        messages::Id::UpdateHistoryMoveOffer,
                        {messages::Number("count", static_cast<long long>(waiting)),
                         messages::Text("local", text::PathText(choice.localRoot)),
                         messages::Text("history", text::PathText(update::DatabaseHistoryFolder(
                                                       choice.databasePath)))})));
  // Marked once the offer has been written. A count of zero returns earlier, so a database with
  // nothing to move is not marked.
  update::MarkMoveOffered(choice.databasePath, choice.localRoot);
}

}  // namespace cli
