#include "update/history_place.h"

#include <algorithm>
#include <string>
#include <system_error>
#include <utility>

#include "files/whole_file.h"
#include "platform/workstation.h"
#include "update/error_text.h"
#include "update/errors.h"
#include "update/path_identity.h"
#include "update/text.h"
#include "update/undo_folder.h"
#include "update/undo_records.h"

namespace update {
namespace {

// In the user's local folder: the database folders whose runs there were offered for moving.
constexpr std::string_view kOfferedFile = "moves-offered.txt";

messages::Fact PathFact(std::string name, const std::filesystem::path& path) {
  return messages::Text(std::move(name), PathText(path));
}

void AddRoot(std::vector<std::filesystem::path>& roots, const std::filesystem::path& root) {
  if (root.empty()) return;
  for (const auto& known : roots) {
    if (WithinFolder(known, root) && WithinFolder(root, known)) return;
  }
  roots.push_back(root);
}

HistoryPlace PlaceWithRoot(std::filesystem::path root, const std::string& database,
                           const std::filesystem::path& localRoot) {
  HistoryPlace place;
  place.root = std::move(root);
  AddRoot(place.roots, place.root);
  AddRoot(place.roots, DatabaseHistoryFolder(database));
  AddRoot(place.roots, localRoot);
  return place;
}

[[noreturn]] void NotAFolder(const std::filesystem::path& folder, messages::Message why) {
  throw BackupError(
      messages::Message(messages::Id::UpdateHistoryRootNotFolder,
                        {PathFact("folder", folder), messages::Wrapped("reason", std::move(why))}));
}

// `path` exists as something other than a folder, or cannot be looked at (a loop of symbolic
// links): what is wrong with it; nullopt when it is a folder or absent.
std::optional<messages::Message> NotAFolderReason(const std::filesystem::path& path) {
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  if (error && error != std::errc::no_such_file_or_directory) {
    return ReasonOf(std::filesystem::filesystem_error("cannot look at the folder", path, error));
  }
  if (std::filesystem::exists(status) && !std::filesystem::is_directory(status)) {
    return messages::Message(messages::Id::UpdateHistoryIsFile);
  }
  return std::nullopt;
}

// Whether the system refuses for the share's or the folder's rights, which a local folder avoids;
// any other failure (a full disk, a lost server) is the run's to report.
bool RefusedByRights(const std::error_code& error) {
  return error == std::errc::permission_denied || error == std::errc::read_only_file_system ||
         error == std::errc::operation_not_permitted;
}

// Makes the database's history folder and a folder of its own in it, as a run's record will be
// made, so that a share that keeps what is there but takes nothing new is found out before the run
// relies on it.
std::error_code TryHistoryFolder(const std::filesystem::path& history) {
  std::error_code error;
  std::filesystem::create_directories(history, error);
  if (error) return error;
  const std::filesystem::path probe =
      history / (std::string(kPartialPrefix) + "probe-" + platform::WorkstationName());
  std::error_code ignored;
  std::filesystem::remove(probe, ignored);
  // Another run of this workstation trying at the same moment shows the folder takes ours too.
  if (!std::filesystem::create_directory(probe, error) && !error) return {};
  std::filesystem::remove(probe, ignored);
  return error;
}

std::vector<std::string> OfferedFolders(const std::filesystem::path& localRoot) {
  std::vector<std::string> folders;
  try {
    const std::string text = files::ReadWholeFile(localRoot / kOfferedFile, 1 << 20);
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(start, end - start);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty()) folders.push_back(std::move(line));
      start = end + 1;
    }
  } catch (const std::exception&) {
    // Never written, or unreadable: offered again, which is harmless.
  }
  return folders;
}

}  // namespace

std::filesystem::path DatabaseHistoryFolder(const std::string& database) {
  return ResolvedDatabaseFolder(database) / std::string(kHistoryFolderName) /
         std::string(kHistoryRunsName);
}

HistoryPlace HistoryToRead(const std::string& database, const std::filesystem::path& localRoot,
                           const std::optional<std::filesystem::path>& backupDir) {
  // A folder the operator names holds a history of its own, in place of the database's, as it
  // always has.
  if (backupDir) return HistoryPlace{*backupDir, {*backupDir}, std::nullopt};
  return PlaceWithRoot(DatabaseHistoryFolder(database), database, localRoot);
}

HistoryPlace HistoryToWrite(const std::string& database, const std::filesystem::path& localRoot,
                            const std::optional<std::filesystem::path>& backupDir) {
  if (backupDir) return HistoryToRead(database, localRoot, backupDir);
  const std::filesystem::path history = DatabaseHistoryFolder(database);
  for (const auto& folder : {history.parent_path(), history}) {
    if (auto why = NotAFolderReason(folder)) NotAFolder(folder, std::move(*why));
  }
  const std::error_code error = TryHistoryFolder(history);
  if (!error) return PlaceWithRoot(history, database, localRoot);
  const std::filesystem::filesystem_error failure("cannot make the history folder", history, error);
  if (!RefusedByRights(error) || localRoot.empty()) {
    throw BackupError(messages::Message(
        messages::Id::UpdateBackupCannotBeWritten,
        {PathFact("folder", history), messages::Wrapped("reason", ReasonOf(failure))}));
  }
  HistoryPlace place = PlaceWithRoot(localRoot, database, localRoot);
  place.note = messages::Message(
      messages::Id::UpdateHistoryFallback,
      {PathFact("database", ResolvedDatabaseFolder(database)), PathFact("folder", localRoot),
       messages::Wrapped("reason", ReasonOf(failure))});
  return place;
}

std::vector<messages::Message> HistoryProblems(const std::vector<std::filesystem::path>& roots) {
  std::vector<messages::Message> problems;
  for (const auto& root : roots) {
    if (auto why = NotAFolderReason(root)) {
      problems.emplace_back(
          messages::Id::UpdateHistoryRootNotFolder,
          std::vector{PathFact("folder", root), messages::Wrapped("reason", std::move(*why))});
      continue;
    }
    std::vector<std::filesystem::path> folders = RunFolders({root});
    std::sort(folders.begin(), folders.end());
    for (const auto& folder : folders) {
      for (auto& problem : RunFolderProblems(folder)) problems.push_back(std::move(problem));
    }
  }
  return problems;
}

std::size_t EarlierRunsToOffer(const std::string& database,
                               const std::filesystem::path& localRoot) {
  if (localRoot.empty()) return 0;
  const std::filesystem::path history = DatabaseHistoryFolder(database);
  if (WithinFolder(localRoot, history) && WithinFolder(history, localRoot)) return 0;
  const std::string folder = Utf8Path(ResolvedDatabaseFolder(database));
  const auto offered = OfferedFolders(localRoot);
  if (std::find(offered.begin(), offered.end(), folder) != offered.end()) return 0;
  return ListRuns(localRoot, database).size();
}

void MarkMoveOffered(const std::string& database, const std::filesystem::path& localRoot) {
  if (localRoot.empty()) return;
  auto offered = OfferedFolders(localRoot);
  const std::string folder = Utf8Path(ResolvedDatabaseFolder(database));
  if (std::find(offered.begin(), offered.end(), folder) != offered.end()) return;
  offered.push_back(folder);
  std::string text;
  for (const auto& line : offered) text += line + "\r\n";
  try {
    std::filesystem::create_directories(localRoot);
    ReplaceFileWhole(localRoot, kOfferedFile, text);
  } catch (const std::exception&) {
    // Not remembered: offered again next time, which is harmless.
  }
}

MovedRuns MoveEarlierRuns(const std::string& database, const std::filesystem::path& localRoot) {
  MovedRuns result;
  const std::filesystem::path history = DatabaseHistoryFolder(database);
  if (localRoot.empty() || (WithinFolder(localRoot, history) && WithinFolder(history, localRoot))) {
    return result;
  }
  for (const RunRecord& run : ListRuns(localRoot, database)) {
    bool copied = false;
    try {
      copied = CopyRunFolderWhole(run.folder, history);
    } catch (const std::exception& e) {
      throw BackupError(messages::Message(
          messages::Id::UpdateRunRecordCannotBeWritten,
          {PathFact("folder", history), messages::Wrapped("reason", ReasonOf(e))}));
    }
    if (!copied) {
      result.leftInPlace.push_back(run.folder);
      continue;
    }
    std::error_code ignored;
    std::filesystem::remove_all(run.folder, ignored);
    ++result.moved;
  }
  return result;
}

}  // namespace update
