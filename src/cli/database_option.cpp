#include "cli/database_option.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <system_error>

#include "cli/console_lists.h"
#include "cli/operator_language.h"
#include "platform/backup_folder.h"
#include "platform/cp1252.h"
#include "update/database_path.h"
#include "update/error_text.h"
#include "update/text.h"

namespace cli {

void PrintError(const std::string& cp1252Message) {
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
    std::error_code error;
    std::string given = *database;
#ifndef _WIN32
    // As the table components read a location: a backslash separates folders here too.
    std::replace(given.begin(), given.end(), '\\', '/');
#endif
    choice.folder = std::filesystem::absolute(std::filesystem::u8path(given), error);
    const std::u8string folderUtf8 = choice.folder.u8string();
    const std::optional<std::string> converted =
        error ? std::nullopt
              : platform::Utf8ToCp1252(std::string(folderUtf8.begin(), folderUtf8.end()));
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
    choice.folder = std::filesystem::u8path(platform::Cp1252ToUtf8(choice.databasePath));
  }
  if (backupDir) {
    std::error_code error;
    choice.backupDir = std::filesystem::absolute(std::filesystem::u8path(*backupDir), error);
    if (error) {
      PrintErrorUtf8(
          OperatorTextUtf8(messages::Id::CliBackupFolderUnusable, {{"name", *backupDir}}));
      return std::nullopt;
    }
  }
  choice.localRoot = platform::DefaultBackupFolder();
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
  const std::size_t waiting = update::EarlierRunsToOffer(choice.databasePath, choice.localRoot);
  if (waiting == 0) return;
  const auto pathText = [](const std::filesystem::path& path) {
    const std::string text = update::Utf8Path(path);
    return platform::Utf8ToCp1252(text).value_or(text);
  };
  WriteLine(stderr,
            OperatorText(messages::Message(
                messages::Id::UpdateHistoryMoveOffer,
                {messages::Number("count", static_cast<long long>(waiting)),
                 messages::Text("local", pathText(choice.localRoot)),
                 messages::Text("history",
                                pathText(update::DatabaseHistoryFolder(choice.databasePath)))})));
  update::MarkMoveOffered(choice.databasePath, choice.localRoot);
}

}  // namespace cli
