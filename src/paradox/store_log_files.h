#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "paradox/os_file.h"
#include "paradox/store_log_format.h"

// The files a store log is made and read through (store_log.h): a recording file that adds each
// write to a log instead of writing it, and a view that reads a file as a log not yet (or not
// wholly) applied will leave it.
namespace paradox {

// A file of a family seen through a log that is not yet (or not wholly) applied: reads return
// the bytes as they will be once it is. Recording files (writable) add each write to the log
// instead of writing. A read-only view stops applying the log as soon as the log is gone from the
// .DB (a writer completed it), checked whenever a header is read.
class LoggedFile final : public LayeredFile {
 public:
  // Recording: `log` collects the writes; `base` is not changed.
  LoggedFile(File& base, std::shared_ptr<StoreLog> log, int file);
  // Viewing: owns `base`; `db` is the family's real .DB, where the log lies.
  LoggedFile(std::unique_ptr<File> base, std::shared_ptr<StoreLog> log, int file, File* db);

  std::uint64_t Size() override;
  std::size_t ReadSome(std::uint64_t offset, std::span<std::uint8_t> out) override;
  void Sync() override {}
  File& Base() { return *base_; }
  // Recording: the header's identifying bytes as the base held them, when a read saw them before
  // any recorded change (empty otherwise).
  const std::vector<std::uint8_t>& HeaderBefore() const { return headerBefore_; }

 protected:
  void DoWriteAt(std::uint64_t offset, std::span<const std::uint8_t> data) override;
  void DoTruncate(std::uint64_t size) override;

 private:
  bool Applies();
  std::uint64_t BaseSize();

  std::unique_ptr<File> owned_;
  File* base_;
  std::shared_ptr<StoreLog> log_;
  int file_;
  File* db_ = nullptr;  // viewing only
  bool recording_;
  std::uint64_t baseSize_ = 0;  // recording: the base does not change meanwhile; read when needed
  bool baseSizeKnown_ = false;
  bool changed_ = false;  // recording: a change of this file was recorded
  std::vector<std::uint8_t> headerBefore_;
};

// `file` (of tag `tag`) seen through `log` when the log changes it; `db` is the real .DB.
std::unique_ptr<File> ViewThroughLog(const std::shared_ptr<StoreLog>& log, File* db,
                                     std::unique_ptr<File> file, const std::string& tag);

}  // namespace paradox
