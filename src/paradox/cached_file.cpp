#include "paradox/cached_file.h"

#include <algorithm>
#include <cstring>

#include "paradox/errors.h"

namespace paradox {

CachedFile::CachedFile(std::unique_ptr<File> base)
    : File(base->Path(), base->Writable()), base_(std::move(base)) {
  // The file underneath counts every write towards an injected fault; this one only passes on.
  ExemptFromFaults();
}

void CachedFile::Trust(bool on) {
  if (trusted_ == on) return;
  // Untrusted, nothing may be kept back: what is kept is dropped with the memory.
  if (!on) {
    deferring_ = false;
    dirty_.clear();
  }
  trusted_ = on;
  Forget();
}

void CachedFile::Arrange(std::uint64_t headerSize, std::size_t blockSize, std::size_t capacity) {
  if (headerSize == 0 || blockSize == 0 || !dirty_.empty()) return;
  Forget();
  origin_ = headerSize;
  pageSize_ = blockSize;
  maxPages_ = std::max<std::size_t>(16, capacity / blockSize);
  // A large memory is worth filling several blocks a read: a walk in another order than the
  // blocks' comes back to the neighbours of a block before they are pushed out. A small one
  // would push out blocks still in use.
  readAhead_ = capacity >= (std::size_t{8} << 20) ? std::max<std::size_t>(1, (std::size_t{256} << 10) / blockSize) : 1;
}

void CachedFile::Defer(bool on) {
  if (on == deferring_) return;
  if (on) {
    if (!trusted_) return;
    baseSize_ = base_->Size();
    size_ = std::max(Size(), baseSize_);
    sizeKnown_ = true;
  } else if (!dirty_.empty()) {
    throw Error(Path().string() + ": writes kept in memory were not written out");
  }
  deferring_ = on;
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
  // Kept writes exist only in the memory: forgetting them is for Trust(false) alone.
  if (!dirty_.empty()) return;
  pages_.clear();
  order_.clear();
  sizeKnown_ = false;
}

CachedFile::Pages::node_type CachedFile::MakeRoom(std::uint64_t page) {
  Pages::node_type room;
  // Pages that are forgotten out of order leave stale numbers behind in order_; skip those.
  // Pages with kept writes stay, as the newest; when every page has some, the memory grows until
  // the family writes them out.
  for (std::size_t turns = order_.size(); turns > 0 && !order_.empty() && pages_.size() >= maxPages_; --turns) {
    const std::uint64_t oldestPage = order_.front();
    order_.pop_front();
    if (dirty_.count(oldestPage) != 0) {
      order_.push_back(oldestPage);
      continue;
    }
    auto oldest = pages_.extract(oldestPage);
    if (oldest) {
      room = std::move(oldest);
      break;
    }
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

void CachedFile::ForgetPage(std::uint64_t page) {
  if (dirty_.count(page) == 0) pages_.erase(page);
}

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
  if (missFrom <= missTo && missFrom > 0) {
    // Missing blocks after the last one asked for come along in the same read, up to the file's
    // end on disk (anything beyond it that we wrote is in memory).
    const std::uint64_t reach = deferring_ ? std::min(size, baseSize_) : size;
    while (missTo - missFrom + 1 < readAhead_ && PageEnd(missTo + 1) <= reach && pages_.count(missTo + 1) == 0) ++missTo;
  }
  if (missFrom <= missTo) {
    const std::uint64_t from = PageStart(missFrom);
    const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(PageEnd(missTo), size) - from);
    if (!(missFrom == missTo ? ReadPage(missFrom, from, length) : ReadPages(missFrom, missTo, from, length))) {
      // The file is shorter than we believed: somebody outside our locks cut it. Forget
      // everything and answer from the disk.
      if (!dirty_.empty()) throw FileError(Path().string() + ": the file was cut short by another program");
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
  if (deferring_) {
    DeferWrite(offset, data);
    return;
  }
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
  if (last != pages_.end() && last->second.size() < PageEnd(last->first) - PageStart(last->first)) {
    if (dirty_.count(last->first) != 0) {
      // Kept back: on disk the file would read as zeros up to the new end, so the page does too.
      const std::size_t from = last->second.size();
      last->second.resize(static_cast<std::size_t>(std::min(end, PageEnd(last->first)) - PageStart(last->first)));
      auto& runs = dirty_[last->first];
      runs.emplace_back(from, last->second.size());
    } else {
      ForgetPage(last->first);
    }
  }
  size_ = end;
}

std::vector<std::uint8_t>& CachedFile::PageForWrite(std::uint64_t page) {
  auto found = pages_.find(page);
  if (found != pages_.end()) return found->second;
  const std::uint64_t start = PageStart(page);
  const std::size_t onDisk = start >= baseSize_ ? 0
                             : static_cast<std::size_t>(std::min(PageEnd(page), baseSize_) - start);
  auto room = MakeRoom(page);
  room.mapped().resize(onDisk);
  if (onDisk > 0 && base_->ReadSome(start, room.mapped()) != onDisk) {
    throw FileError(Path().string() + ": the file was cut short by another program");
  }
  order_.push_back(page);
  return pages_.insert(std::move(room)).position->second;
}

void CachedFile::DeferWrite(std::uint64_t offset, std::span<const std::uint8_t> data) {
  if (data.empty()) return;
  const std::uint64_t end = offset + data.size();
  Grow(end);
  for (std::uint64_t p = PageOf(offset); p <= PageOf(end - 1); ++p) {
    auto& page = PageForWrite(p);
    const std::uint64_t pageStart = PageStart(p);
    const std::size_t from = static_cast<std::size_t>(std::max(offset, pageStart) - pageStart);
    const std::size_t to = static_cast<std::size_t>(std::min(end, PageEnd(p)) - pageStart);
    const std::uint8_t* source = data.data() + (pageStart + from - offset);
    // Bytes beyond the page's end on disk are new whatever they hold; within it only the bytes
    // that differ are kept as changed, so that the log holds them alone (a rewrite that changes
    // four fields of a record logs those, and one that changes nothing logs nothing).
    const std::size_t known = page.size();
    if (known < to) page.resize(to);
    std::vector<std::pair<std::size_t, std::size_t>> changed;
    constexpr std::size_t kJoin = 32;  // closer runs are one: each costs a log entry's framing
    for (std::size_t i = from; i < to;) {
      if (i < known && page[i] == source[i - from]) {
        ++i;
        continue;
      }
      std::size_t j = i + 1;
      while (j < to && (j >= known || page[j] != source[j - from])) ++j;
      changed.emplace_back(i, j);
      i = j;
    }
    std::memcpy(page.data() + from, source, to - from);
    if (changed.empty()) continue;
    auto& runs = dirty_[p];
    runs.insert(runs.end(), changed.begin(), changed.end());
    std::sort(runs.begin(), runs.end());
    std::vector<std::pair<std::size_t, std::size_t>> merged;
    for (const auto& run : runs) {
      if (!merged.empty() && run.first <= merged.back().second + kJoin) {
        merged.back().second = std::max(merged.back().second, run.second);
      } else {
        merged.push_back(run);
      }
    }
    runs = std::move(merged);
  }
}

std::vector<std::pair<std::uint64_t, std::span<const std::uint8_t>>> CachedFile::KeptRuns() const {
  std::vector<std::pair<std::uint64_t, std::span<const std::uint8_t>>> out;
  for (const auto& [p, runs] : dirty_) {
    const auto& page = pages_.at(p);
    const std::uint64_t start = PageStart(p);
    if (p == 0) {
      // The header whole: a log is told to fit the files by the headers it writes from byte 0.
      out.emplace_back(0, std::span<const std::uint8_t>(page));
      continue;
    }
    for (const auto& [from, to] : runs) {
      out.emplace_back(start + from, std::span<const std::uint8_t>(page).subspan(from, std::min(to, page.size()) - from));
    }
  }
  return out;
}

void CachedFile::WriteBack() {
  if (dirty_.empty()) return;
  std::vector<std::uint64_t> order;
  for (const auto& [p, runs] : dirty_) {
    if (p != 0 && PageStart(p) >= baseSize_) order.push_back(p);
  }
  for (const auto& [p, runs] : dirty_) {
    if (p != 0 && PageStart(p) < baseSize_) order.push_back(p);
  }
  if (dirty_.count(0) != 0) order.push_back(0);
  // Adjacent pages go out in one write, up to 1 MiB at a time.
  std::vector<std::uint8_t> joined;
  std::uint64_t joinedAt = 0;
  auto send = [&] {
    if (joined.empty()) return;
    base_->WriteAt(joinedAt, joined);
    baseSize_ = std::max<std::uint64_t>(baseSize_, joinedAt + joined.size());
    joined.clear();
  };
  for (const std::uint64_t p : order) {
    const auto& page = pages_.at(p);
    const std::uint64_t start = PageStart(p);
    if (joined.empty() || joinedAt + joined.size() != start || joined.size() + page.size() > (std::size_t{1} << 20)) {
      send();
      joinedAt = start;
    }
    joined.insert(joined.end(), page.begin(), page.end());
    if (page.size() < PageEnd(p) - start) send();  // a short last page ends the run
  }
  send();
  dirty_.clear();
}

void CachedFile::DoTruncate(std::uint64_t size) {
  if (!dirty_.empty()) throw Error(Path().string() + ": writes kept in memory were not written out");
  base_->Truncate(size);
  if (deferring_) baseSize_ = size;
  if (!trusted_) return;
  Grow(size);
  const std::uint64_t keep = PageOf(size);  // pages wholly before the new end stay
  std::erase_if(pages_, [&](const auto& entry) { return entry.first >= keep; });
  size_ = size;
  sizeKnown_ = true;
}

}  // namespace paradox
