/*
 * Reads, snapshots and copies the files of a single folder level; nothing here descends into
 * subfolders. FolderBytes builds its map through ReadAll, so two snapshots are equal only when
 * names and contents agree.
 */
#include "support/files.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>

namespace pelmarin_testing {

namespace fs = std::filesystem;

namespace {

// The lambda takes unsigned char because tolower is undefined for the negative values that bytes
// above 127 have where char is signed.
std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

std::string ReadAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::map<std::string, std::string> FolderBytes(const fs::path& folder) {
  std::map<std::string, std::string> files;
  // The files alone: the database's history folder records runs, also those that changed nothing.
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.is_directory()) continue;
    files[entry.path().filename().string()] = ReadAll(entry.path());
  }
  return files;
}

void CopyFiles(const fs::path& from, const fs::path& to) {
  for (const auto& entry : fs::directory_iterator(from)) {
    // Without overwrite_existing a second copy over the same names would throw. Files that exist
    // only in `to` stay there.
    fs::copy_file(entry.path(), to / entry.path().filename(), fs::copy_options::overwrite_existing);
  }
}

void CopyFamily(const fs::path& from, const std::string& stem, const fs::path& to) {
  fs::create_directories(to);
  for (const auto& entry : fs::directory_iterator(from)) {
    if (Lower(entry.path().stem().string()) != Lower(stem)) continue;
    const fs::path target = to / entry.path().filename();
    fs::copy_file(entry.path(), target);
    // Adds to the mode the copy already has, since a read-only source can give a read-only copy.
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add);
  }
}

}  // namespace pelmarin_testing
