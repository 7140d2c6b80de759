#include "paradox/store_log_recovery.h"

#include <algorithm>

#include "paradox/errors.h"
#include "paradox/family_files.h"

namespace paradox {
namespace {

// The .DB's length once the log is applied: the log (after any dead bytes) starts there, and only
// a truncation cuts it.
std::uint64_t FinalDbLength(const StoreLog& log) {
  std::uint64_t length = log.reach;
  for (const auto& c : log.changes) {
    if (c.file != 0) continue;
    length = c.truncate ? c.offset : std::max(length, c.offset + c.bytes.size());
  }
  return length;
}

}  // namespace

void ApplyStoreLog(const StoreLog& log, const std::vector<File*>& files) {
  for (const auto& c : log.changes) {
    if (c.file == 0 && c.truncate) continue;
    File& file = *files[static_cast<std::size_t>(c.file)];
    if (c.truncate) {
      file.Truncate(c.offset);
    } else {
      file.WriteAt(c.offset, c.bytes);
    }
  }
  // Every change is on the disk before the log that covers it goes.
  for (File* file : files) file->Sync();
  files[0]->Truncate(FinalDbLength(log));
}

bool LogFitsFiles(const StoreLog& log, const std::function<File*(const std::string&)>& open) {
  for (std::size_t i = 0; i < log.files.size(); ++i) {
    File* file = open(log.files[i]);
    if (!file) return false;
    const auto now = ReadFingerprint(*file);
    const auto& before = log.headersBefore[i];
    if (now.size() != before.size()) return false;
    bool fits = now == before;
    // Or a header the log writes, with the bytes after it as they were.
    for (const auto& c : log.changes) {
      if (fits) break;
      if (c.truncate || c.file != static_cast<int>(i) || c.offset != 0) continue;
      const std::size_t written = std::min(c.bytes.size(), now.size());
      fits = std::equal(now.begin(), now.begin() + static_cast<std::ptrdiff_t>(written),
                        c.bytes.begin()) &&
             std::equal(now.begin() + static_cast<std::ptrdiff_t>(written), now.end(),
                        before.begin() + static_cast<std::ptrdiff_t>(written));
    }
    if (!fits) return false;
  }
  return true;
}

bool CompleteInterruptedStore(File& db, const std::function<File*(const std::string&)>& open) {
  const auto log = FindStoreLog(db);
  if (!log) return false;
  std::vector<File*> files{&db};
  for (std::size_t i = 1; i < log->files.size(); ++i) {
    File* file = open(log->files[i]);
    if (!file) {
      throw FormatError(FileLabel(db.Path()),
                        "an interrupted change cannot be completed: the file " + log->files[i] +
                            " of the table is missing");
    }
    files.push_back(file);
  }
  if (!LogFitsFiles(*log, [&](const std::string& tag) { return tag == "DB" ? &db : open(tag); })) {
    // The files were changed after the log was written (by a program that does not know it): it
    // describes a state that is gone.
    db.Truncate(log->reach);
    return true;
  }
  // The writer that left the log may have died before flushing it: held first, as before any
  // change it covers.
  db.Sync();
  ApplyStoreLog(*log, files);
  return true;
}

}  // namespace paradox
