#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "paradox/os_file.h"
#include "paradox/store_log_format.h"

// How a reader sees a family through a store log (store_log_format.h) that a writer left
// unapplied.
namespace paradox {

// A file of a family seen through a log that is not yet (or not wholly) applied: reads return
// the bytes as they will be once it is. The view stops applying the log as soon as the log is gone
// from the .DB (a writer completed it), checked whenever a header is read. Read-only.
class LoggedFile final : public LayeredFile {
 public:
  // Owns `base`; `db` is the family's real .DB, where the log lies.
  LoggedFile(std::unique_ptr<File> base, std::shared_ptr<StoreLog> log, int file, File* db);

  std::uint64_t Size() override;
  std::size_t ReadSome(std::uint64_t offset, std::span<std::uint8_t> out) override;
  void Sync() override {}

 protected:
  void DoWriteAt(std::uint64_t, std::span<const std::uint8_t>) override {}
  void DoTruncate(std::uint64_t) override {}

 private:
  bool Applies();
  std::uint64_t BaseSize();

  std::unique_ptr<File> base_;
  std::shared_ptr<StoreLog> log_;
  int file_;
  File* db_;
};

// `file` (of tag `tag`) seen through `log` when the log changes it; `db` is the real .DB.
std::unique_ptr<File> ViewThroughLog(const std::shared_ptr<StoreLog>& log, File* db,
                                     std::unique_ptr<File> file, const std::string& tag);

}  // namespace paradox
