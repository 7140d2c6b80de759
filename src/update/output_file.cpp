#include "update/output_file.h"

#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <system_error>

#include "files/errors.h"
#include "files/file.h"
#include "platform/cp1252.h"
#include "update/ibpt_file.h"
#include "update/path_identity.h"
#include "update/text.h"

namespace update {
namespace {

std::string PathText(const std::filesystem::path& path) {
  const std::string utf8 = Utf8Path(path);
  return platform::Utf8ToCp1252(utf8).value_or(utf8);
}

[[noreturn]] void Refuse(const std::filesystem::path& target, const std::string& why) {
  throw OutputFileError("The file \"" + PathText(target) + "\" cannot be written: " + why +
                        "; nothing was changed");
}

bool SameFile(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::error_code error;
  if (std::filesystem::equivalent(a, b, error) && !error) return true;
  return WithinFolder(a, b) && WithinFolder(b, a);
}

}  // namespace

ProtectedPlaces PlacesOfRun(const std::string& database, const std::string& ibptFile,
                            const std::filesystem::path& backupRoot) {
  ProtectedPlaces places;
  places.folders.push_back(ResolvedDatabaseFolder(database));
  places.folders.push_back(backupRoot);
  if (!ibptFile.empty()) places.files.push_back(NativePath(ibptFile));
  return places;
}

void RefuseProtectedOutput(const std::filesystem::path& target, const ProtectedPlaces& places) {
  if (target.empty()) Refuse(target, "no name was given");
  std::error_code error;
  if (std::filesystem::is_directory(target, error)) Refuse(target, "it is a folder");
  for (const auto& file : places.files) {
    if (!file.empty() && SameFile(target, file)) Refuse(target, "it is a file this run reads or writes");
  }
  for (const auto& folder : places.folders) {
    if (folder.empty()) continue;
    if (WithinFolder(target, folder)) {
      Refuse(target, "it lies in \"" + PathText(folder) +
                         "\", where this program writes nothing but the tables and their backups");
    }
  }
}

OutputFile::OutputFile(std::filesystem::path target) : target_(std::move(target)) {
  const std::filesystem::path folder = target_.parent_path();
  std::random_device random;
  for (int attempt = 0; !file_; ++attempt) {
    temporary_ = folder / ("." + Utf8Path(target_.filename()) + ".partial-" +
                           std::to_string(random() % 1000000000u));
    try {
      file_ = files::OpenFile(temporary_, files::OpenMode::CreateNew);
    } catch (const files::Error& e) {
      std::error_code ignored;
      if (attempt < 8 && std::filesystem::exists(temporary_, ignored)) continue;
      temporary_.clear();
      Refuse(target_, std::string("no file can be made in its folder (") + e.what() + ")");
    }
  }
}

OutputFile::~OutputFile() {
  file_.reset();
  if (!temporary_.empty()) {
    std::error_code ignored;
    std::filesystem::remove(temporary_, ignored);
  }
}

void OutputFile::Commit(std::string_view bytes) {
  if (!file_) Refuse(target_, "it was already written");
  try {
    file_->WriteAt(0, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    file_->Sync();
    file_.reset();
    std::filesystem::rename(temporary_, target_);
    temporary_.clear();
  } catch (const std::filesystem::filesystem_error& e) {
    file_.reset();
    Refuse(target_, e.code().message());
  } catch (const std::exception& e) {
    file_.reset();
    Refuse(target_, e.what());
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
