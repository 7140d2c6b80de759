#include "paradox/cached_file.h"

#include <algorithm>
#include <cstring>

#include "paradox/errors.h"
#include "paradox/same_bytes.h"

namespace paradox {

CachedFile::CachedFile(std::unique_ptr<File> base)
    : LayeredFile(*base, base->Writable()), base_(std::move(base)) {}

void CachedFile::Trust(bool on) {
  if (trusted_ == on) return;
  // Untrusted, nothing may be kept back: what is kept is dropped with the memory.
  if (!on) {
    deferring_ = false;
    kept_.clear();
    cut_.reset();
  }
  trusted_ = on;
  bytesRead_ = 0;
  readTime_ = {};
  Forget();
  if (on) Trusted();
}

void CachedFile::Arrange(std::uint64_t headerSize, std::size_t blockSize, std::size_t capacity) {
  if (headerSize == 0 || blockSize == 0 || !kept_.empty()) return;
  Forget();
  origin_ = headerSize;
  pageSize_ = blockSize;
  maxPages_ = std::max<std::size_t>(16, capacity / blockSize);
}

void CachedFile::Defer(bool on) {
  if (on == deferring_) return;
  if (on) {
    if (!trusted_) return;
    // Nothing is kept yet: the memory's length is the file's on disk.
    baseSize_ = Size();
  } else if (HasKeptWrites()) {
    throw Error(Path().string(), "writes kept in memory were not written out");
  }
  deferring_ = on;
}

void CachedFile::Trusted() {
  // When the whole file fits in the memory, a miss reads the blocks after it too (up to 256 KiB,
  // 1 MiB where the memory holds eight times that: a round trip per MiB on a share): a walk in
  // another order than the blocks' then reads the file in a few large reads. When it does not,
  // neighbours read along would push out blocks still in use before they are wanted, unless the
  // misses follow one another through the file: a walk in stored order reads it in large reads
  // whatever its size.
  const std::uint64_t size = base_->Size();
  size_ = size;
  sizeKnown_ = true;
  const std::size_t aheadBytes = std::clamp<std::size_t>(
      maxPages_ * pageSize_ / 8, std::size_t{256} << 10, std::size_t{1} << 20);
  sequentialReadAhead_ = pageSize_ > 0 ? std::max<std::size_t>(1, aheadBytes / pageSize_) : 1;
  readAhead_ = pageSize_ > 0 && size <= static_cast<std::uint64_t>(maxPages_) * pageSize_
                   ? sequentialReadAhead_
                   : 1;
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
  sequentialMisses_ = 0;
  pages_.clear();
  order_.clear();
  sizeKnown_ = false;
}

CachedFile::Pages::node_type CachedFile::MakeRoom(std::uint64_t page) {
  Pages::node_type room;
  // Pages that are forgotten out of order leave stale numbers behind in order_; skip those. A
  // page with kept writes stays, and goes to the back: a slice is written out before its pages
  // fill half the memory (BatchState::WriteOutWhenFull).
  // Reading through the file front to back, the pages behind are not wanted again: the clean ones
  // beyond a small window make room, so that a walk through a large table reuses a window's
  // memory instead of filling the whole memory with pages it is done with.
  const bool streaming = sequentialMisses_ >= kStreamingMisses;
  const std::size_t window =
      std::max<std::size_t>(2 * sequentialReadAhead_, kStreamingBytes / pageSize_);
  const auto full = [&] {
    return pages_.size() >= maxPages_ || (streaming && pages_.size() - kept_.size() >= window);
  };
  for (std::size_t tries = order_.size(); tries > 0 && full(); --tries) {
    const std::uint64_t oldest = order_.front();
    order_.pop_front();
    if (kept_.count(oldest) != 0 && pages_.count(oldest) != 0) {
      order_.push_back(oldest);
      continue;
    }
    room = pages_.extract(oldest);
    if (room) break;
  }
  if (order_.size() > 4 * maxPages_) {
    std::erase_if(order_, [&](std::uint64_t p) { return pages_.count(p) == 0; });
  }
  if (!room) room = pages_.extract(pages_.try_emplace(page).first);
  room.key() = page;
  return room;
}

template <typename Read>
std::size_t CachedFile::CountedRead(std::size_t length, Read read) {
  const auto start = std::chrono::steady_clock::now();
  const std::size_t got = read();
  readTime_ += std::chrono::steady_clock::now() - start;
  bytesRead_ += length;
  return got;
}

bool CachedFile::ReadPage(std::uint64_t page, std::uint64_t from, std::size_t length) {
  // The usual miss, one block: read into the place of the oldest page, so that a long walk
  // neither allocates nor clears a block's worth of memory per miss.
  auto room = MakeRoom(page);
  room.mapped().resize(length);
  if (CountedRead(length, [&] { return base_->ReadSome(from, room.mapped()); }) != length)
    return false;
  pages_.insert(std::move(room));
  order_.push_back(page);
  return true;
}

bool CachedFile::ReadPages(std::uint64_t first, std::uint64_t last, std::uint64_t from,
                           std::size_t length) {
  // One read for the run, each block landing in its page where the system can put it there (a
  // copy through one buffer otherwise); pages already remembered take their bytes into a buffer
  // that is dropped.
  std::vector<Pages::node_type> rooms;
  std::vector<std::span<std::uint8_t>> parts;
  rooms.reserve(static_cast<std::size_t>(last - first + 1));
  parts.reserve(static_cast<std::size_t>(last - first + 1));
  for (std::uint64_t p = first; p <= last; ++p) {
    const std::size_t at = static_cast<std::size_t>(PageStart(p) - from);
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(PageEnd(p) - PageStart(p), length - at));
    if (pages_.count(p) != 0) {
      if (discard_.size() < n) discard_.resize(n);
      parts.emplace_back(discard_.data(), n);
      continue;
    }
    rooms.push_back(MakeRoom(p));
    rooms.back().mapped().resize(n);
    parts.emplace_back(rooms.back().mapped().data(), n);
  }
  if (CountedRead(length, [&] {
        return base_->ReadSomeScattered(from, parts, readAheadBuffer_);
      }) != length) {
    return false;
  }
  for (auto& room : rooms) {
    const std::uint64_t p = room.key();
    pages_.insert(std::move(room));
    order_.push_back(p);
  }
  return true;
}

void CachedFile::ForgetPage(std::uint64_t page) { pages_.erase(page); }

std::size_t CachedFile::PageLength(std::uint64_t page) const {
  const std::uint64_t start = PageStart(page);
  return size_ <= start ? 0 : static_cast<std::size_t>(std::min(PageEnd(page), size_) - start);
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
  const std::size_t wanted =
      static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), size - offset));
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
    // end on disk.
    const std::uint64_t reach = deferring_ ? std::min(size, baseSize_) : size;
    sequentialMisses_ = missFrom == nextSequential_ ? sequentialMisses_ + 1 : 0;
    const std::size_t ahead =
        missFrom == nextSequential_ ? std::max(readAhead_, sequentialReadAhead_) : readAhead_;
    while (missTo - missFrom + 1 < ahead && PageEnd(missTo + 1) <= reach &&
           pages_.count(missTo + 1) == 0)
      ++missTo;
    nextSequential_ = missTo + 1;
  }
  if (missFrom <= missTo && deferring_ && PageEnd(missTo) > baseSize_) {
    // Reaches beyond the file on disk: pages that only our kept writes make.
    for (std::uint64_t p = missFrom; p <= missTo; ++p) {
      if (pages_.count(p) == 0) LoadPage(p);
    }
    missFrom = missTo + 1;
  }
  if (missFrom <= missTo) {
    const std::uint64_t from = PageStart(missFrom);
    const std::size_t length =
        static_cast<std::size_t>(std::min<std::uint64_t>(PageEnd(missTo), size) - from);
    if (!(missFrom == missTo ? ReadPage(missFrom, from, length)
                             : ReadPages(missFrom, missTo, from, length))) {
      // The file is shorter than we believed: somebody outside our locks cut it. Forget
      // everything and answer from the disk.
      if (!kept_.empty())
        throw FileError(messages::Say(messages::Id::EngineCutShort, {{"file", Path().string()}}));
      Forget();
      return base_->ReadSome(offset, out);
    }
  }
  std::size_t copied = 0;
  for (std::uint64_t p = firstPage; p <= lastPage; ++p) {
    auto found = pages_.find(p);
    if (found == pages_.end()) {
      // Pushed out while this read filled others (a read wider than the memory): from the disk,
      // unless it holds kept writes, which only the memory knows.
      if (!deferring_) return base_->ReadSome(offset, out);
      LoadPage(p);
      found = pages_.find(p);
    }
    const std::uint64_t pageStart = PageStart(p);
    const std::uint64_t from = std::max(offset, pageStart);
    const std::uint64_t to =
        std::min<std::uint64_t>(offset + wanted, pageStart + found->second.size());
    if (to <= from) break;
    std::memcpy(out.data() + (from - offset), found->second.data() + (from - pageStart),
                static_cast<std::size_t>(to - from));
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
  return std::span<const std::uint8_t>(found->second)
      .subspan(static_cast<std::size_t>(at), static_cast<std::size_t>(std::min<std::uint64_t>(
                                                 length, found->second.size() - at)));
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
    std::memcpy(page.data() + (from - pageStart), data.data() + (from - offset),
                static_cast<std::size_t>(to - from));
  }
  Grow(end);
}

void CachedFile::Grow(std::uint64_t end) {
  if (!sizeKnown_ || end <= size_) return;
  // The last page was remembered short; what lies between its end and the new one is not known.
  const auto last = pages_.find(PageOf(size_));
  if (last != pages_.end() && last->second.size() < PageEnd(last->first) - PageStart(last->first)) {
    if (kept_.count(last->first) != 0) {
      // Kept back: on disk the file would read as zeros up to the new end, so the page does too.
      const std::size_t from = last->second.size();
      last->second.resize(
          static_cast<std::size_t>(std::min(end, PageEnd(last->first)) - PageStart(last->first)));
      kept_[last->first].emplace_back(from, last->second.size());
    } else {
      ForgetPage(last->first);
    }
  }
  size_ = end;
}

std::vector<std::uint8_t>& CachedFile::LoadPage(std::uint64_t page) {
  auto found = pages_.find(page);
  if (found != pages_.end()) return found->second;
  const std::uint64_t start = PageStart(page);
  const std::uint64_t onDiskEnd = deferring_ ? baseSize_ : size_;
  const std::size_t onDisk =
      start >= onDiskEnd ? 0 : static_cast<std::size_t>(std::min(PageEnd(page), onDiskEnd) - start);
  auto room = MakeRoom(page);
  room.mapped().resize(onDisk);
  if (onDisk > 0 && base_->ReadSome(start, room.mapped()) != onDisk) {
    throw FileError(messages::Say(messages::Id::EngineCutShort, {{"file", Path().string()}}));
  }
  // Beyond the disk's end and short of the memory's: zeros, as the file will read once its
  // later bytes are written, unless kept writes put something there.
  if (room.mapped().size() < PageLength(page)) room.mapped().resize(PageLength(page));
  order_.push_back(page);
  return pages_.insert(std::move(room)).position->second;
}

void CachedFile::DeferWrite(std::uint64_t offset, std::span<const std::uint8_t> data) {
  if (data.empty()) return;
  // A write beyond a cut kept back grows the file again from there (an emptied table refilled in
  // the same change): the disk's bytes beyond the cut are stale, and KeepWholeAfterCut keeps
  // those pages whole before the change is written out.
  ++writesKept_;
  const std::uint64_t end = offset + data.size();
  Grow(end);
  for (std::uint64_t p = PageOf(offset); p <= PageOf(end - 1); ++p) {
    auto& page = LoadPage(p);
    const std::uint64_t pageStart = PageStart(p);
    const std::size_t from = static_cast<std::size_t>(std::max(offset, pageStart) - pageStart);
    const std::size_t to = static_cast<std::size_t>(std::min(end, PageEnd(p)) - pageStart);
    const std::uint8_t* source = data.data() + (pageStart + from - offset);
    // Bytes beyond the page's end on disk are new whatever they hold; within it only the bytes
    // that differ are kept as changed, so that the log holds them alone (a rewrite that changes
    // four fields of a record logs those, and one that changes nothing logs nothing).
    // Only bytes the disk holds can be left out as unchanged.
    const std::size_t onDisk =
        baseSize_ <= pageStart ? 0 : static_cast<std::size_t>(baseSize_ - pageStart);
    const std::size_t known = std::min(page.size(), onDisk);
    if (page.size() < to) page.resize(to);
    // The page's runs stay sorted and joined; a walk in stored order changes a page from its
    // start on, so a new run nearly always extends the last one or follows it, and only a run
    // behind the last needs the runs sorted and joined again. Sorting and rebuilding them on
    // every write, two allocations each, was most of a rewrite's own cost.
    constexpr std::size_t kJoin = 32;  // closer runs are one: each costs a log entry's framing
    std::vector<std::pair<std::size_t, std::size_t>>* runs = nullptr;
    bool unsorted = false;
    const std::size_t same = std::min(known, to);
    for (std::size_t i = from; i < to;) {
      i = i < same ? i + SameLength(page.data() + i, source + (i - from), same - i) : i;
      if (i >= to) break;
      // Bytes the disk does not hold are all new: one run to the end, not a byte-by-byte look.
      std::size_t j = i + 1;
      while (j < same && page[j] != source[j - from]) ++j;
      if (j >= known) j = to;
      if (runs == nullptr) runs = &kept_[p];
      if (!runs->empty() && i >= runs->back().first && i <= runs->back().second + kJoin) {
        runs->back().second = std::max(runs->back().second, j);
      } else {
        unsorted = unsorted || (!runs->empty() && i < runs->back().first);
        runs->emplace_back(i, j);
      }
      i = j;
    }
    std::memcpy(page.data() + from, source, to - from);
    if (!unsorted) continue;
    std::sort(runs->begin(), runs->end());
    std::size_t kept = 0;
    for (std::size_t r = 1; r < runs->size(); ++r) {
      auto& last = (*runs)[kept];
      const auto& run = (*runs)[r];
      if (run.first <= last.second + kJoin) {
        last.second = std::max(last.second, run.second);
      } else {
        (*runs)[++kept] = run;
      }
    }
    runs->resize(kept + 1);
  }
}

std::vector<std::uint64_t> CachedFile::KeptPages() const {
  std::vector<std::uint64_t> pages;
  pages.reserve(kept_.size());
  for (const auto& entry : kept_) pages.push_back(entry.first);
  std::sort(pages.begin(), pages.end());
  return pages;
}

std::vector<std::pair<std::uint64_t, std::span<const std::uint8_t>>> CachedFile::KeptRuns() const {
  std::vector<std::pair<std::uint64_t, std::span<const std::uint8_t>>> out;
  if (kept_.count(0) != 0) {
    // The header whole: a log is told to fit the files by the headers it writes from byte 0.
    out.emplace_back(0, pages_.at(0));
  }
  for (const std::uint64_t p : KeptPages()) {
    if (p == 0) continue;
    const std::span<const std::uint8_t> page = pages_.at(p);
    for (const auto& [from, to] : kept_.at(p)) {
      out.emplace_back(PageStart(p) + from, page.subspan(from, to - from));
    }
  }
  return out;
}

void CachedFile::KeepWholeAfterCut() {
  if (!cut_ || Size() <= *cut_) return;
  // Every page from the cut to the file's end, written or not: what the disk holds there is what
  // the cut drops, so the log and the write-back carry those pages whole.
  for (std::uint64_t p = PageOf(*cut_); p <= PageOf(Size() - 1); ++p) {
    auto& page = LoadPage(p);
    if (page.size() < PageLength(p)) page.resize(PageLength(p));
    kept_[p] = {{0, PageLength(p)}};
  }
}

void CachedFile::WriteBack() {
  if (kept_.empty()) return;
  const std::vector<std::uint64_t> pages = KeptPages();
  std::vector<std::uint64_t> order;
  for (const std::uint64_t p : pages) {
    if (p != 0 && PageStart(p) >= baseSize_) order.push_back(p);
  }
  for (const std::uint64_t p : pages) {
    if (p != 0 && PageStart(p) < baseSize_) order.push_back(p);
  }
  if (kept_.count(0) != 0) order.push_back(0);
  // Runs of adjacent pages, up to 1 MiB, go out in one write, straight from the pages where the
  // file below can take several buffers in one call.
  constexpr std::size_t kRun = std::size_t{1} << 20;
  std::vector<std::span<const std::uint8_t>> parts;
  std::vector<std::uint8_t> scratch;  // where the file below takes one buffer only
  for (std::size_t first = 0; first < order.size();) {
    std::size_t last = first;
    std::uint64_t end = PageStart(order[first]) + PageLength(order[first]);
    while (last + 1 < order.size() && order[last + 1] == order[last] + 1 && order[last] != 0 &&
           PageStart(order[last + 1]) == end &&
           end - PageStart(order[first]) + PageLength(order[last + 1]) <= kRun) {
      ++last;
      end += PageLength(order[last]);
    }
    const std::uint64_t from = PageStart(order[first]);
    parts.clear();
    for (std::size_t k = first; k <= last; ++k) {
      const std::span<const std::uint8_t> page = pages_.at(order[k]);
      const std::size_t length = PageLength(order[k]);
      parts.push_back(page.first(std::min(length, page.size())));
      if (page.size() < length) {
        // Short of its length in memory: zeros, as the file reads there.
        if (zeros_.size() < length - page.size()) zeros_.resize(length - page.size());
        parts.push_back(std::span<const std::uint8_t>(zeros_).first(length - page.size()));
      }
    }
    base_->WriteAtGathered(from, parts, scratch);
    baseSize_ = std::max(baseSize_, end);
    first = last + 1;
  }
  kept_.clear();
}

void CachedFile::CutBase(std::uint64_t size) {
  base_->Truncate(size);
  baseSize_ = size;
  cut_.reset();
}

void CachedFile::DeferCut(std::uint64_t size) {
  if (size == Size()) return;
  // Our cuts end a file at a block's end (an emptied file at its header, a tree after its last
  // block): the pages after the cut go whole, with what was kept of them.
  const std::uint64_t first = PageOf(size);
  if (size > Size() || PageStart(first) != size) {
    throw Error(Path().string(), "a cut inside a block or past the end cannot be kept in memory");
  }
  ++writesKept_;
  std::erase_if(pages_, [&](const auto& entry) { return entry.first >= first; });
  std::erase_if(kept_, [&](const auto& entry) { return entry.first >= first; });
  size_ = size;
  sizeKnown_ = true;
  baseSize_ = std::min(baseSize_, size);
  cut_ = cut_ ? std::min(*cut_, size) : size;
}

void CachedFile::DoTruncate(std::uint64_t size) {
  if (deferring_) {
    DeferCut(size);
    return;
  }
  if (!kept_.empty()) throw Error(Path().string(), "writes kept in memory were not written out");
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
