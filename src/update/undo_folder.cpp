/*
 * Gives a run folder or file its final name only after its bytes have been flushed under a partial
 * name. WriteRunFolder and CopyRunFolderWhole do this for folders: make the partial folder, write
 * and sync each file, sync the folder, rename, sync the root. ReplaceFileWhole does it for one
 * file. RunOrder turns a folder's name into a sortable pair, used both to pick the next suffix and
 * by LaterRun to order runs without opening them. The directory itself is the only shared state,
 * so competing writers meet through the names they find or create there.
 */
#include "update/undo_folder.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <ctime>
#include <span>

#include "files/file.h"
#include "files/whole_file.h"
#include "platform/local_time.h"
#include "update/text.h"

namespace update {
namespace {

// Syncs before returning because the callers rename next: a final name must not reach the disk
// ahead of the bytes it stands for.
void WriteDurably(const std::filesystem::path& file, std::string_view bytes) {
  auto out = files::OpenFile(file, files::OpenMode::CreateNew);
  out->WriteAt(0, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  out->Sync();
}

// The second the name stands for, and its place among the folders of that second.
std::pair<std::string, int> RunOrder(const std::filesystem::path& folder) {
  const std::string name = Utf8Path(folder.filename());
  // sizeof counts the terminating NUL, hence the - 1: the base is 19 characters, and a suffix
  // starts with the "_" at index 19.
  constexpr std::size_t kBase = sizeof "YYYY-MM-DD_HH-MM-SS" - 1;
  if (name.size() > kBase + 1 && name[kBase] == '_') {
    int suffix = 0;
    const char* tail = name.data() + kBase + 1;
    const auto parsed = std::from_chars(tail, name.data() + name.size(), suffix);
    // The whole tail must be a number: a base followed by "_12" gives (base, 12), while "_12x" or
    // a number too large for an int falls through and the full name becomes the base.
    if (parsed.ec == std::errc() && parsed.ptr == name.data() + name.size()) {
      return {name.substr(0, kBase), suffix};
    }
  }
  // A name without suffix counts as 1, so it sorts before "_2" of the same second.
  return {name, 1};
}

// Renames the whole folder `partial` to `final`, or, when another workstation took that name
// since it was found free (its folder renamed into place between our look and our claim), to the
// next free name of the same second.
std::filesystem::path RenameIntoPlace(const std::filesystem::path& partial,
                                      const std::filesystem::path& root,
                                      const std::string& baseName, std::filesystem::path final) {
  for (int attempt = 2;; ++attempt) {
    std::error_code error;
    // Looked at before renaming, since on some systems a rename onto an existing empty folder
    // succeeds and would replace it.
    if (!std::filesystem::exists(final, error)) {
      std::filesystem::rename(partial, final, error);
      if (!error) return final;
      // With the target still absent, the rename failed for a reason another name would not cure,
      // so it is reported; with the target there, the name was taken and the loop goes on.
      if (!std::filesystem::exists(final)) {
        throw std::filesystem::filesystem_error("cannot rename the folder into place", partial,
                                                final, error);
      }
    }
    if (attempt > 1000) {
      throw std::filesystem::filesystem_error("no free folder name", root,
                                              std::make_error_code(std::errc::file_exists));
    }
    final = root / (baseName + "_" + std::to_string(attempt));
  }
}

}  // namespace

// The text must fit 31 characters and a NUL: strftime returns 0 for a longer one and the result is
// then empty. The formats used for names and times give 19 characters.
std::string LocalTimeText(std::chrono::system_clock::time_point now, const char* format) {
  const std::tm local = platform::LocalTime(std::chrono::system_clock::to_time_t(now));
  char buffer[32];
  const std::size_t length = std::strftime(buffer, sizeof buffer, format, &local);
  return std::string(buffer, length);
}

std::filesystem::path WriteRunFolder(
    const std::filesystem::path& root, std::chrono::system_clock::time_point now,
    const std::vector<std::pair<std::string_view, std::string>>& files) {
  const std::string baseName = LocalTimeText(now, "%Y-%m-%d_%H-%M-%S");
  std::filesystem::path partial;
  try {
    std::filesystem::create_directories(root);
    // Past the highest suffix already taken in this second, so that names keep the order the
    // runs began in even after older folders of the same second were removed.
    int first = 1;
    for (const auto& entry : std::filesystem::directory_iterator(root)) {
      // With the bare name and "_3" present, first becomes 4 and the gap at "_2" stays unused. A
      // partial folder's name does not parse to this base, so it does not raise the number.
      const auto [base, suffix] = RunOrder(entry.path());
      if (base == baseName) first = std::max(first, suffix + 1);
    }
    std::filesystem::path final;
    for (int attempt = first;; ++attempt) {
      const std::string name = attempt == 1 ? baseName : baseName + "_" + std::to_string(attempt);
      final = root / name;
      partial = root / (std::string(kPartialPrefix) + name);
      // create_directory returns false when the partial folder is already there, so of two writers
      // wanting the same name only one gets past this line; the other moves on to the next suffix.
      if (!std::filesystem::exists(final) && std::filesystem::create_directory(partial)) break;
      if (attempt > first + 1000) {
        throw std::filesystem::filesystem_error("no free folder name", root,
                                                std::make_error_code(std::errc::file_exists));
      }
    }
    for (const auto& [name, bytes] : files) WriteDurably(partial / name, bytes);
    // The folder's entries must be on the disk before the rename, or a crash could leave the final
    // name on a folder with files absent.
    files::SyncDirectory(partial);
    final = RenameIntoPlace(partial, root, baseName, final);
    files::SyncDirectory(root);
    return final;
  } catch (...) {
    std::error_code ignored;
    // Empty when the failure came before a name was chosen. Errors of the clean-up are dropped so
    // that the caller gets the first one.
    if (!partial.empty()) std::filesystem::remove_all(partial, ignored);
    throw;
  }
}

void ReplaceFileWhole(const std::filesystem::path& folder, std::string_view name,
                      std::string_view bytes) {
  const std::filesystem::path temporary =
      folder / (std::string(kPartialPrefix) + std::string(name));
  std::error_code ignored;
  // A temporary file left by an interrupted call would make the CreateNew open in WriteDurably
  // fail.
  std::filesystem::remove(temporary, ignored);
  try {
    WriteDurably(temporary, bytes);
    // The rename replaces an existing file in one step, so a reader finds the old text or the new
    // one, not a mixture.
    std::filesystem::rename(temporary, folder / name);
  } catch (...) {
    std::filesystem::remove(temporary, ignored);
    throw;
  }
  files::SyncDirectory(folder);
}

bool LaterRun(const std::filesystem::path& a, const std::filesystem::path& b) {
  // Compares the zero-padded date text first, then the suffix as a number, so "_10" is later than
  // "_9". Equal names are not later than each other, as sorting requires.
  return RunOrder(a) > RunOrder(b);
}

std::vector<std::filesystem::path> RunFolders(const std::vector<std::filesystem::path>& roots) {
  std::vector<std::filesystem::path> folders;
  for (const std::filesystem::path& root : roots) {
    std::error_code error;
    std::filesystem::directory_iterator it(root, error);
    // A listing that fails midway ends the loop for this root; the folders found until then are
    // kept and the next root is still read.
    for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
      const std::string name = Utf8Path(it->path().filename());
      std::error_code ignored;
      if (name.empty() || name.front() == '.' || !it->is_directory(ignored)) continue;
      folders.push_back(it->path());
    }
  }
  return folders;
}

bool CopyRunFolderWhole(const std::filesystem::path& folder, const std::filesystem::path& root) {
  const std::string name = Utf8Path(folder.filename());
  const std::filesystem::path final = root / folder.filename();
  const std::filesystem::path partial = root / (std::string(kPartialPrefix) + name);
  std::filesystem::create_directories(root);
  // Also false when a partial folder of this name already exists; it is left as it is, since this
  // call did not create it.
  if (std::filesystem::exists(final) || !std::filesystem::create_directory(partial)) return false;
  try {
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      if (!entry.is_regular_file()) continue;
      WriteDurably(partial / entry.path().filename(),
                   files::ReadWholeFile(entry.path(), std::uint64_t{1} << 31));
    }
    files::SyncDirectory(partial);
    std::error_code error;
    std::filesystem::rename(partial, final, error);
    if (error) {
      std::error_code ignored;
      std::filesystem::remove_all(partial, ignored);
      // The name appeared under root while the files were being copied: the same answer as finding
      // it at the start, with our partial copy already removed.
      if (std::filesystem::exists(final)) return false;
      throw std::filesystem::filesystem_error("cannot rename the folder into place", partial, final,
                                              error);
    }
    files::SyncDirectory(root);
    return true;
  } catch (...) {
    std::error_code ignored;
    std::filesystem::remove_all(partial, ignored);
    throw;
  }
}

}  // namespace update
