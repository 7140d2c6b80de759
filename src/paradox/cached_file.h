#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <unordered_map>
#include <vector>

#include "paradox/file.h"

// A file of a family with a memory of what was read from it. The memory is only trusted while
// the family holds its write lock's region (see hold.h): then no other process of ours can change
// the file, and every change of ours passes through here and is copied into the memory. Outside a
// hold it is switched off and every read goes to the disk, as another process may have written.
namespace paradox {

class CachedFile final : public File {
 public:
  explicit CachedFile(std::unique_ptr<File> base);

  // Switches the memory on (empty) or off (forgotten).
  void Trust(bool on);

  // Lays the pages out as the file's header and blocks lie, so that reading a block touches one
  // page and a miss reads that block alone. Until then pages are 4 KiB from the start.
  void Arrange(std::uint64_t headerSize, std::size_t blockSize);

  std::uint64_t Size() override;
  std::size_t ReadSome(std::uint64_t offset, std::span<std::uint8_t> out) override;
  // Trusted and within one page (a block, once arranged): the remembered bytes.
  std::span<const std::uint8_t> View(std::uint64_t offset, std::size_t length) override;
  void Sync() override { base_->Sync(); }
  bool TryLock(std::uint64_t offset, std::uint64_t length, LockType type) override {
    return base_->TryLock(offset, length, type);
  }
  void Unlock(std::uint64_t offset, std::uint64_t length) override { base_->Unlock(offset, length); }
  bool LockedElsewhere(std::uint64_t offset, std::uint64_t length) override {
    return base_->LockedElsewhere(offset, length);
  }

 protected:
  void DoWriteAt(std::uint64_t offset, std::span<const std::uint8_t> data) override;
  void DoTruncate(std::uint64_t size) override;

 private:
  // Bounded whatever the file's size: a walk over a large table keeps a window of it, not all.
  static constexpr std::size_t kMaxBytes = std::size_t{1} << 20;

  // Page 0 is [0, origin_); page p > 0 is [origin_ + (p - 1) * pageSize_, origin_ + p * pageSize_).
  std::uint64_t PageOf(std::uint64_t offset) const;
  std::uint64_t PageStart(std::uint64_t page) const;
  std::uint64_t PageEnd(std::uint64_t page) const;

  void Forget();
  using Pages = std::unordered_map<std::uint64_t, std::vector<std::uint8_t>>;
  // A free entry for `page`: the oldest page's, once the memory is full.
  Pages::node_type MakeRoom(std::uint64_t page);
  // Read pages [first, last] from `from` into the memory; false when the file ends short of them.
  bool ReadPage(std::uint64_t page, std::uint64_t from, std::size_t length);
  bool ReadPages(std::uint64_t first, std::uint64_t last, std::uint64_t from, std::size_t length);
  void ForgetPage(std::uint64_t page);
  void Grow(std::uint64_t end);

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
};

}  // namespace paradox
