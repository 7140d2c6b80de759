#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "paradox/os_file.h"

// A file of a family with a memory of what was read from it. The memory is only trusted while
// the family holds its write lock's region (see batch.h): then no other process of ours can change
// the file, and every change of ours passes through here and is copied into the memory. Outside a
// hold it is switched off and every read goes to the disk, as another process may have written.
//
// While the hold is exclusive the memory may also keep writes back (Defer): they change the
// remembered pages only, and the family writes them out together, under one log, before anybody
// else may look (BatchState::WriteOut, batch.h). Pages holding such writes are never pushed out.
namespace paradox {

class CachedFile final : public LayeredFile {
 public:
  // Bounded whatever the file's size: a walk over a large table keeps a window of it, not all.
  static constexpr std::size_t kMaxBytes = std::size_t{1} << 20;

  explicit CachedFile(std::unique_ptr<File> base);

  // Switches the memory on (empty) or off (forgotten).
  void Trust(bool on);

  // Lays the pages out as the file's header and blocks lie, so that reading a block touches one
  // page and a miss reads that block alone. Until then pages are 4 KiB from the start.
  // `capacity` bounds the memory's clean pages (pages with writes kept back are never dropped).
  void Arrange(std::uint64_t headerSize, std::size_t blockSize, std::size_t capacity = kMaxBytes);

  // Keeps writes in memory instead of passing them on; only while trusted. Switching it off
  // with writes kept back is refused (they must be written out first: WriteBack).
  void Defer(bool on);
  bool Deferring() const { return deferring_; }
  bool HasKeptWrites() const { return !kept_.empty() || cut_; }
  // The length a truncation kept back cuts the file to (a file emptied within the change). Writes
  // may follow it and grow the file again (a refill in the same change); the file's length once
  // the change is written is Size(), its bytes from the cut on those of the memory alone.
  std::optional<std::uint64_t> KeptCut() const { return cut_; }
  // Marks every page from a kept cut to the file's end as changed whole, so that KeptRuns and
  // WriteBack carry them and no byte the cut drops survives on disk beneath them.
  void KeepWholeAfterCut();
  std::size_t KeptPageCount() const { return kept_.size(); }
  // How many pages the memory keeps at most.
  std::size_t Capacity() const { return maxPages_; }
  // Since the memory was last switched on: the bytes read from the file, the time those reads
  // took, and the bytes of the pages with kept writes. What a batch's slice moves (batch.h).
  std::uint64_t BytesRead() const { return bytesRead_; }
  std::chrono::nanoseconds ReadTime() const { return readTime_; }
  std::uint64_t KeptBytes() const { return kept_.size() * pageSize_; }
  // How many writes the memory has kept back since it was made: a change that kept none left it
  // as it was.
  std::uint64_t WritesKept() const { return writesKept_; }
  // The bytes that differ from the file on disk, as (offset, final bytes); the header page whole.
  // The bytes lie in the memory's pages: valid until the memory next changes.
  std::vector<std::pair<std::uint64_t, std::span<const std::uint8_t>>> KeptRuns() const;
  // Writes every page with kept writes to the file, whole, adjacent pages in one write: pages
  // beyond the file's end first, then the others in file order, the header last (a reader that
  // follows no log then meets no link to a block that is not there yet).
  void WriteBack();
  // The file as it lies on disk, not through the memory.
  File& Base() { return *base_; }
  // Cuts the file on disk (a log beyond the blocks, or a kept cut) where the memory already ends.
  void CutBase(std::uint64_t size);

  std::uint64_t Size() override;
  std::size_t ReadSome(std::uint64_t offset, std::span<std::uint8_t> out) override;
  // Trusted and within one page (a block, once arranged): the remembered bytes.
  std::span<const std::uint8_t> View(std::uint64_t offset, std::size_t length) override;
  void Sync() override { base_->Sync(); }

 protected:
  void DoWriteAt(std::uint64_t offset, std::span<const std::uint8_t> data) override;
  void DoTruncate(std::uint64_t size) override;

 private:
  // Page 0 is [0, origin_); page p > 0 is [origin_ + (p - 1) * pageSize_, origin_ + p * pageSize_).
  std::uint64_t PageOf(std::uint64_t offset) const;
  std::uint64_t PageStart(std::uint64_t page) const;
  std::uint64_t PageEnd(std::uint64_t page) const;

  void Forget();
  void Trusted();
  using Pages = std::unordered_map<std::uint64_t, std::vector<std::uint8_t>>;
  // A free entry for `page`: the oldest page's, once the memory is full.
  Pages::node_type MakeRoom(std::uint64_t page);
  // Read pages [first, last] from `from` into the memory; false when the file ends short of them.
  bool ReadPage(std::uint64_t page, std::uint64_t from, std::size_t length);
  bool ReadPages(std::uint64_t first, std::uint64_t last, std::uint64_t from, std::size_t length);
  void ForgetPage(std::uint64_t page);
  void Grow(std::uint64_t end);
  // The page in memory: read from the file as far as it reaches on disk, with its kept writes.
  std::vector<std::uint8_t>& LoadPage(std::uint64_t page);
  void DeferWrite(std::uint64_t offset, std::span<const std::uint8_t> data);
  void DeferCut(std::uint64_t size);

  std::unique_ptr<File> base_;
  std::uint64_t origin_ = 4096;
  std::uint64_t pageSize_ = 4096;
  std::size_t maxPages_ = kMaxBytes / 4096;
  bool trusted_ = false;
  bool sizeKnown_ = false;
  std::uint64_t size_ = 0;
  // Page number -> its bytes (a whole page, or less for the file's last page).
  Pages pages_;
  std::deque<std::uint64_t> order_;  // pages in the order they were remembered, oldest first
  std::size_t readAhead_ = 1;  // pages a miss reads at most, when those after it are missing too
  std::size_t sequentialReadAhead_ = 1;  // the same for a miss right after the last one read
  std::uint64_t nextSequential_ = 0;     // the page after the last miss's last page
  std::size_t sequentialMisses_ = 0;     // misses in a row, each right after the last
  // From this many misses in a row on, the memory keeps a window of clean pages (kStreamingBytes).
  static constexpr std::size_t kStreamingMisses = 4;
  static constexpr std::size_t kStreamingBytes = std::size_t{1} << 20;
  // A miss's read ahead, where the file below cannot put it straight into the pages.
  std::vector<std::uint8_t> readAheadBuffer_;
  std::vector<std::uint8_t> zeros_;    // what a short page written back is followed by
  std::vector<std::uint8_t> discard_;  // a page read along that the memory already has
  bool deferring_ = false;
  std::uint64_t baseSize_ = 0;  // the file's length on disk, while deferring (short of a kept cut)
  std::optional<std::uint64_t> cut_;  // a truncation kept back
  // Pages with kept writes (always in memory): the byte ranges within each that differ from the
  // disk, sorted and apart.
  std::unordered_map<std::uint64_t, std::vector<std::pair<std::size_t, std::size_t>>> kept_;
  std::vector<std::uint64_t> KeptPages() const;  // in file order
  std::uint64_t writesKept_ = 0;
  std::uint64_t bytesRead_ = 0;
  std::chrono::nanoseconds readTime_{};
  // Reads `length` bytes from the file at `from` through `read`, counted in bytesRead_, readTime_.
  template <typename Read>
  std::size_t CountedRead(std::size_t length, Read read);
  std::size_t PageLength(std::uint64_t page) const;
};

}  // namespace paradox
