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

  std::uint64_t Size() override;
  std::size_t ReadSome(std::uint64_t offset, std::span<std::uint8_t> out) override;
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
  static constexpr std::size_t kPageSize = 4096;
  // Bounded whatever the file's size: a walk over a large table keeps a window of it, not all.
  static constexpr std::size_t kMaxPages = 256;

  void Forget();
  void Remember(std::uint64_t page, std::vector<std::uint8_t> bytes);
  void ForgetPage(std::uint64_t page);
  void Grow(std::uint64_t end);

  std::unique_ptr<File> base_;
  bool trusted_ = false;
  bool sizeKnown_ = false;
  std::uint64_t size_ = 0;
  // Page number -> its bytes (a whole page, or less for the file's last page).
  std::unordered_map<std::uint64_t, std::vector<std::uint8_t>> pages_;
  std::deque<std::uint64_t> order_;  // pages in the order they were remembered, oldest first
};

}  // namespace paradox
