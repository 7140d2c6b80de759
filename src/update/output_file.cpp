/*
 * Writes an output file so that its final name appears only when the content is complete, and
 * refuses targets that belong to a run. PlacesOfRun gathers the files and folders to protect and
 * RefuseProtectedOutput checks a target against them; OutputFile does not make that check itself,
 * so it has to come first. The constructor creates a temporary file beside the target, Commit
 * fills it and renames it, and the destructor removes whatever was not renamed.
 */
#include "update/output_file.h"

#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <system_error>

#include "files/errors.h"
#include "files/file.h"
#include "update/error_text.h"
#include "update/path_identity.h"
#include "update/text.h"

namespace update {
namespace {

[[noreturn]] void Refuse(const std::filesystem::path& target, messages::Message why) {
  throw OutputFileError(messages::Message(
      messages::Id::UpdateOutputRefused,
      {messages::Text("file", PathText(target)), messages::Wrapped("reason", std::move(why))}));
}

[[noreturn]] void Refuse(const std::filesystem::path& target, messages::Id why) {
  Refuse(target, messages::Message(why));
}

// equivalent fails when a path does not exist, as an output not yet written. The paths are then
// compared by containment in both directions.
bool SameFile(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::error_code error;
  if (std::filesystem::equivalent(a, b, error) && !error) return true;
  return WithinFolder(a, b) && WithinFolder(b, a);
}

}  // namespace

ProtectedPlaces PlacesOfRun(const std::string& database, const std::filesystem::path& ibptFile,
                            const std::filesystem::path& backupRoot) {
  ProtectedPlaces places;
  places.folders.push_back(ResolvedDatabaseFolder(database));
  places.folders.push_back(backupRoot);
  if (!ibptFile.empty()) places.files.push_back(ibptFile);
  return places;
}

void RefuseProtectedOutput(const std::filesystem::path& target, const ProtectedPlaces& places) {
  if (target.empty()) Refuse(target, messages::Id::UpdateOutputNoName);
  std::error_code error;
  if (std::filesystem::is_directory(target, error))
    Refuse(target, messages::Id::UpdateOutputIsFolder);
  for (const auto& file : places.files) {
    if (!file.empty() && SameFile(target, file))
      Refuse(target, messages::Id::UpdateOutputIsRunFile);
  }
  for (const auto& folder : places.folders) {
    if (folder.empty()) continue;
    if (WithinFolder(target, folder)) {
      Refuse(target, messages::Say(messages::Id::UpdateOutputInProtectedFolder,
                                   {{"folder", PathText(folder)}}));
    }
  }
}

OutputFile::OutputFile(std::filesystem::path target) : target_(std::move(target)) {
  const std::filesystem::path folder = target_.parent_path();
  std::random_device random;
  // Tries another random name only while the failure is explained by an existing file, at most
  // eight times; another cause, such as a folder without write access, is refused at once.
  for (int attempt = 0; !file_; ++attempt) {
    temporary_ = folder / ("." + Utf8Path(target_.filename()) + ".partial-" +
                           std::to_string(random() % 1000000000u));
    try {
      file_ = files::OpenFile(temporary_, files::OpenMode::CreateNew);
    } catch (const files::Error& e) {
      std::error_code ignored;
      if (attempt < 8 && std::filesystem::exists(temporary_, ignored)) continue;
      temporary_.clear();
      Refuse(target_, messages::Message(messages::Id::UpdateOutputCannotMakeFile,
                                        {messages::Wrapped("reason", e.Wording())}));
    }
  }
}

OutputFile::~OutputFile() {
  // Closed before the removal, because Windows does not normally delete a file that is still open.
  file_.reset();
  if (!temporary_.empty()) {
    std::error_code ignored;
    std::filesystem::remove(temporary_, ignored);
  }
}

void OutputFile::Commit(std::string_view bytes) {
  if (!file_) Refuse(target_, messages::Id::UpdateOutputAlreadyWritten);
  try {
    file_->WriteAt(0, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    // Flushed before the rename, so that the final name does not come to stand for bytes still
    // unwritten. The rename replaces an existing target in one step, within the same folder.
    file_->Sync();
    file_.reset();
    std::filesystem::rename(temporary_, target_);
    // An empty path tells the destructor that nothing is left to remove.
    temporary_.clear();
  } catch (const std::exception& e) {
    // After a failure temporary_ keeps its name for the destructor, and the closed file makes a
    // second Commit refuse.
    file_.reset();
    Refuse(target_, ReasonOf(e));
  }
  // The bytes are on the disk already; a folder that cannot be flushed (some network shares)
  // leaves at worst the name to be found again after a power cut.
  try {
    files::SyncDirectory(target_.parent_path().empty() ? std::filesystem::path(".")
                                                       : target_.parent_path());
  } catch (const std::exception&) {
  }
}

}  // namespace update
