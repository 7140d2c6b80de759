/*
 * Shows a family's files as they will stand once a store log is applied, by laying the log's
 * changes over the bytes of the real file at each read. ViewThroughLog wraps a file the log names;
 * Size and ReadSome then replay that file's changes in log order, so a later one wins. Views of
 * one log share its vanished flag: once a view finds the trailer changed, they all fall back to
 * the plain files.
 */
#include "paradox/store_log_files.h"

#include <algorithm>

namespace paradox {

std::unique_ptr<File> ViewThroughLog(const std::shared_ptr<StoreLog>& log, File* db,
                                     std::unique_ptr<File> file, const std::string& tag) {
  if (!log) return file;
  const auto found = std::find(log->files.begin(), log->files.end(), tag);
  if (found == log->files.end()) return file;
  return std::make_unique<LoggedFile>(std::move(file), log,
                                      static_cast<int>(found - log->files.begin()), db);
}

// The base class is built before the members, so *base is taken while the parameter still owns the
// file; the later move hands over the pointer and leaves the File in place.
LoggedFile::LoggedFile(std::unique_ptr<File> base, std::shared_ptr<StoreLog> log, int file,
                       File* db)
    : LayeredFile(*base, false),
      base_(std::move(base)),
      log_(std::move(log)),
      file_(file),
      db_(db) {}

bool LoggedFile::Applies() {
  if (!log_->vanished && ReadStoreLogTrailer(*db_) != log_->trailer) log_->vanished = true;
  return !log_->vanished;
}

std::uint64_t LoggedFile::BaseSize() {
  const std::uint64_t size = base_->Size();
  // The log itself is no part of the .DB as it will be.
  return !log_->vanished && file_ == 0 ? std::min(size, log_->reach) : size;
}

std::uint64_t LoggedFile::Size() {
  std::uint64_t size = BaseSize();
  if (log_->vanished) return size;
  for (const auto& c : log_->changes) {
    if (c.file != file_) continue;
    // Order matters: from 4096 bytes, a 2048-byte write at 4096 gives 6144, and a cut to 2048
    // after it gives 2048.
    size = c.truncate ? c.offset : std::max(size, c.offset + c.bytes.size());
  }
  return size;
}

std::size_t LoggedFile::ReadSome(std::uint64_t offset, std::span<std::uint8_t> out) {
  // Readers read a header before anything that depends on it: the moment to notice that a
  // writer completed the log meanwhile.
  if (offset == 0) Applies();
  const std::uint64_t size = Size();
  if (offset >= size) return 0;
  const std::size_t n =
      static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), size - offset));
  const std::uint64_t baseSize = BaseSize();
  std::size_t got = 0;
  if (offset < baseSize) {
    got = base_->ReadSome(
        offset, out.first(static_cast<std::size_t>(std::min<std::uint64_t>(n, baseSize - offset))));
  }
  // A logged write may start past the file's present end; the gap before it reads as zeros.
  std::fill(out.begin() + static_cast<std::ptrdiff_t>(got),
            out.begin() + static_cast<std::ptrdiff_t>(n), std::uint8_t{0});
  if (log_->vanished) return n;
  const std::uint64_t end = offset + n;
  for (const auto& c : log_->changes) {
    if (c.file != file_) continue;
    if (c.truncate) {
      // A later write can grow the file again past the cut, and the old bytes must not show
      // through there.
      if (c.offset < end) {
        const std::uint64_t from = std::max(c.offset, offset);
        std::fill(out.begin() + static_cast<std::ptrdiff_t>(from - offset),
                  out.begin() + static_cast<std::ptrdiff_t>(n), std::uint8_t{0});
      }
      continue;
    }
    const std::uint64_t cEnd = c.offset + c.bytes.size();
    if (cEnd <= offset || c.offset >= end) continue;
    const std::uint64_t from = std::max(c.offset, offset);
    const std::uint64_t to = std::min(cEnd, end);
    std::copy(c.bytes.begin() + static_cast<std::ptrdiff_t>(from - c.offset),
              c.bytes.begin() + static_cast<std::ptrdiff_t>(to - c.offset),
              out.begin() + static_cast<std::ptrdiff_t>(from - offset));
  }
  return n;
}

}  // namespace paradox
