#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "update/errors.h"

namespace files {
class File;
}

// Files the operator names for what a run reports (the JSON summary, the problem report, the
// saved log). Such a name is outside input: a slip can make it name a table, the IBPT table being
// read or an undo backup, and opening it for writing would empty that file before anything else
// happened. So a name is checked against everything the run reads or keeps, and a file is only
// ever replaced whole, at the end, by renaming a finished file over it.
namespace update {

// An output file cannot be used; nothing was written. The text names the file and why.
class OutputFileError : public UpdateError {
 public:
  using UpdateError::UpdateError;
};

// Where no output may land.
struct ProtectedPlaces {
  // Nothing may be written in these folders or below them: the database folder (the tables and
  // whatever else the retail system keeps there), the folder of the undo backups.
  std::vector<std::filesystem::path> folders;
  // Files the run reads that lie elsewhere: the IBPT table.
  std::vector<std::filesystem::path> files;
};

// What a run on the database named `database` (as the table components take it, Windows-1252)
// reads and keeps: the folder of its tables, the IBPT table `ibptFile` (may be empty) and the
// backup folder. A database name that cannot be resolved protects the folder it would name as a
// folder.
ProtectedPlaces PlacesOfRun(const std::string& database, const std::filesystem::path& ibptFile,
                            const std::filesystem::path& backupRoot);

// Throws OutputFileError when `target` (symbolic links resolved) is a folder, lies in or below a
// protected folder, or is one of the protected files. Letter case is ignored on Windows.
void RefuseProtectedOutput(const std::filesystem::path& target, const ProtectedPlaces& places);

// One output written whole or not at all. The constructor creates a new temporary file beside
// the target, so that a folder where nothing can be written is found before the run changes
// anything, without touching an existing file of the target's name. Commit writes the bytes,
// flushes them to the disk and renames the temporary file over the target; until then, and when
// Commit fails, the target is as it was, and the temporary file is removed on destruction.
class OutputFile {
 public:
  explicit OutputFile(std::filesystem::path target);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  const std::filesystem::path& Target() const { return target_; }
  // OutputFileError naming the target when the bytes cannot be written or put in its place.
  void Commit(std::string_view bytes);

 private:
  std::filesystem::path target_;
  std::filesystem::path temporary_;
  std::unique_ptr<files::File> file_;
};

}  // namespace update
