#include "paradox/cached_file.h"

#include <algorithm>
#include <cstring>

namespace paradox {

CachedFile::CachedFile(std::unique_ptr<File> base)
    : File(base->Path(), base->Writable()), base_(std::move(base)) {
  // The file underneath counts every write towards an injected fault; this one only passes on.
  ExemptFromFaults();
}

void CachedFile::Trust(bool on) {
  if (trusted_ == on) return;
  trusted_ = on;
  Forget();
}

void CachedFile::Arrange(std::uint64_t headerSize, std::size_t blockSize) {
  if (headerSize == 0 || blockSize == 0) return;
  Forget();
  origin_ = headerSize;
  pageSize_ = blockSize;
  maxPages_ = std::max<std::size_t>(16, kMaxBytes / blockSize);
}

std::uint64_t CachedFile::PageOf(std::uint64_t offset) const {
  return offset < origin_ ? 0 : 1 + (offset - origin_) / pageSize_;
}

std::uint64_t CachedFile::PageStart(std::uint64_t page) const {
  return page == 0 ? 0 : origin_ + (page - 1) * pageSize_;
}

std::uint64_t CachedFile::PageEnd(std::uint64_t page) const {
  return page == 0 ? origin_ : origin_ + page * pageSize_;
}

void CachedFile::Forget() {
  pages_.clear();
  order_.clear();
  sizeKnown_ = false;
}

CachedFile::Pages::node_type CachedFile::MakeRoom(std::uint64_t page) {
  Pages::node_type room;
  // Pages that are forgotten out of order leave stale numbers behind in order_; skip those.
  while (!order_.empty() && pages_.size() >= maxPages_) {
    auto oldest = pages_.extract(order_.front());
    order_.pop_front();
    if (oldest) room = std::move(oldest);
  }
  if (order_.size() > 4 * maxPages_) {
    std::erase_if(order_, [&](std::uint64_t p) { return pages_.count(p) == 0; });
  }
  if (!room) room = pages_.extract(pages_.try_emplace(page).first);
  room.key() = page;
  return room;
}

bool CachedFile::ReadPage(std::uint64_t page, std::uint64_t from, std::size_t length) {
  // The usual miss, one block: read into the place of the oldest page, so that a long walk
  // neither allocates nor clears a block's worth of memory per miss.
  auto room = MakeRoom(page);
  room.mapped().resize(length);
  if (base_->ReadSome(from, room.mapped()) != length) return false;
  pages_.insert(std::move(room));
  order_.push_back(page);
  return true;
}

bool CachedFile::ReadPages(std::uint64_t first, std::uint64_t last, std::uint64_t from, std::size_t length) {
  std::vector<std::uint8_t> bytes(length);
  if (base_->ReadSome(from, bytes) != length) return false;
  for (std::uint64_t p = first; p <= last; ++p) {
    if (pages_.count(p) != 0) continue;
    const std::size_t at = static_cast<std::size_t>(PageStart(p) - from);
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(PageEnd(p) - PageStart(p), length - at));
    auto room = MakeRoom(p);
    room.mapped().assign(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin() + static_cast<std::ptrdiff_t>(at + n));
    pages_.insert(std::move(room));
    order_.push_back(p);
  }
  return true;
}

void CachedFile::ForgetPage(std::uint64_t page) { pages_.erase(page); }

std::uint64_t CachedFile::Size() {
  if (!trusted_) return base_->Size();
  if (!sizeKnown_) {
    size_ = base_->Size();
    sizeKnown_ = true;
  }
  return size_;
}

std::size_t CachedFile::ReadSome(std::uint64_t offset, std::span<std::uint8_t> out) {
  if (!trusted_ || out.empty()) return base_->ReadSome(offset, out);
  const std::uint64_t size = Size();
  if (offset >= size) return 0;
  const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), size - offset));
  const std::uint64_t firstPage = PageOf(offset);
  const std::uint64_t lastPage = PageOf(offset + wanted - 1);

  // The pages not remembered yet are read in one call, from the first missing to the last.
  std::uint64_t missFrom = lastPage + 1, missTo = 0;
  for (std::uint64_t p = firstPage; p <= lastPage; ++p) {
    if (pages_.count(p) != 0) continue;
    missFrom = std::min(missFrom, p);
    missTo = p;
  }
  if (missFrom <= missTo) {
    const std::uint64_t from = PageStart(missFrom);
    const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(PageEnd(missTo), size) - from);
    if (!(missFrom == missTo ? ReadPage(missFrom, from, length) : ReadPages(missFrom, missTo, from, length))) {
      // The file is shorter than we believed: somebody outside our locks cut it. Forget
      // everything and answer from the disk.
      Forget();
      return base_->ReadSome(offset, out);
    }
  }
  std::size_t copied = 0;
  for (std::uint64_t p = firstPage; p <= lastPage; ++p) {
    const auto found = pages_.find(p);
    if (found == pages_.end()) {
      // Pushed out while this read filled others (a read wider than the memory): from the disk.
      return base_->ReadSome(offset, out);
    }
    const std::uint64_t pageStart = PageStart(p);
    const std::uint64_t from = std::max(offset, pageStart);
    const std::uint64_t to = std::min<std::uint64_t>(offset + wanted, pageStart + found->second.size());
    if (to <= from) break;
    std::memcpy(out.data() + (from - offset), found->second.data() + (from - pageStart), static_cast<std::size_t>(to - from));
    copied += static_cast<std::size_t>(to - from);
  }
  return copied;
}

std::span<const std::uint8_t> CachedFile::View(std::uint64_t offset, std::size_t length) {
  if (!trusted_ || length == 0) return {};
  const std::uint64_t page = PageOf(offset);
  if (PageOf(offset + length - 1) != page) return {};
  auto found = pages_.find(page);
  if (found == pages_.end()) {
    // Remembered by an ordinary read of the page.
    const std::uint64_t size = Size();
    if (offset >= size) return {};
    std::uint8_t probe = 0;
    ReadSome(PageStart(page), std::span(&probe, 1));
    found = pages_.find(page);
    if (found == pages_.end()) return {};
  }
  const std::uint64_t at = offset - PageStart(page);
  if (at >= found->second.size()) return {};
  return std::span<const std::uint8_t>(found->second).subspan(static_cast<std::size_t>(at),
      static_cast<std::size_t>(std::min<std::uint64_t>(length, found->second.size() - at)));
}

void CachedFile::DoWriteAt(std::uint64_t offset, std::span<const std::uint8_t> data) {
  base_->WriteAt(offset, data);
  if (!trusted_ || data.empty()) return;
  const std::uint64_t end = offset + data.size();
  for (std::uint64_t p = PageOf(offset); p <= PageOf(end - 1); ++p) {
    const auto found = pages_.find(p);
    if (found == pages_.end()) continue;
    auto& page = found->second;
    const std::uint64_t pageStart = PageStart(p);
    const std::uint64_t from = std::max(offset, pageStart);
    const std::uint64_t to = std::min(end, PageEnd(p));
    if (from > pageStart + page.size()) {
      // A write beyond the end of a short last page leaves a gap the memory does not know.
      ForgetPage(p);
      continue;
    }
    if (page.size() < to - pageStart) page.resize(static_cast<std::size_t>(to - pageStart));
    std::memcpy(page.data() + (from - pageStart), data.data() + (from - offset), static_cast<std::size_t>(to - from));
  }
  Grow(end);
}

void CachedFile::Grow(std::uint64_t end) {
  if (!sizeKnown_ || end <= size_) return;
  // The last page was remembered short; what lies between its end and the new one is not known.
  const auto last = pages_.find(PageOf(size_));
  if (last != pages_.end() && last->second.size() < PageEnd(last->first) - PageStart(last->first)) ForgetPage(last->first);
  size_ = end;
}

void CachedFile::DoTruncate(std::uint64_t size) {
  base_->Truncate(size);
  if (!trusted_) return;
  Grow(size);
  const std::uint64_t keep = PageOf(size);  // pages wholly before the new end stay
  std::erase_if(pages_, [&](const auto& entry) { return entry.first >= keep; });
  size_ = size;
  sizeKnown_ = true;
}

}  // namespace paradox
