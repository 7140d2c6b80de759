#include "paradox/store_log.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "paradox/cached_file.h"
#include "paradox/errors.h"
#include "paradox/family.h"
#include "paradox/header.h"

namespace paradox {
namespace {

// Our own layout, little-endian. Body: magic, files (tag, header before), changes (file, kind,
// offset, length, bytes). Trailer, at the very end of the .DB so that a reader finds it from the
// file's length alone: where the body starts, its length, its checksum, the magic again.
constexpr std::uint8_t kMagic[8] = {'P', 'L', 'M', 'S', 'T', 'O', 'R', '1'};
constexpr std::size_t kTrailerSize = 32;

void Put(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

std::uint64_t Get(const std::uint8_t* p, int bytes) {
  std::uint64_t value = 0;
  for (int i = bytes; i-- > 0;) value = (value << 8) | p[i];
  return value;
}

// FNV-1a taken eight bytes at a time (a store's log is a few blocks, checksummed on every store),
// then the last bytes one by one.
std::uint64_t Checksum(std::span<const std::uint8_t> bytes) {
  std::uint64_t hash = 14695981039346656037ull;
  std::size_t at = 0;
  for (; at + 8 <= bytes.size(); at += 8) {
    hash ^= Get(bytes.data() + at, 8);
    hash *= 1099511628211ull;
  }
  for (; at < bytes.size(); ++at) {
    hash ^= bytes[at];
    hash *= 1099511628211ull;
  }
  return hash;
}

std::vector<std::uint8_t> Encode(const StoreLog& log) {
  std::size_t size = sizeof kMagic + 6 + kTrailerSize;
  for (std::size_t i = 0; i < log.files.size(); ++i) size += 3 + log.files[i].size() + log.headersBefore[i].size();
  for (const auto& c : log.changes) size += 15 + c.bytes.size();
  std::vector<std::uint8_t> out;
  out.reserve(size);
  out.insert(out.end(), std::begin(kMagic), std::end(kMagic));
  Put(out, log.files.size(), 2);
  for (std::size_t i = 0; i < log.files.size(); ++i) {
    Put(out, log.files[i].size(), 1);
    out.insert(out.end(), log.files[i].begin(), log.files[i].end());
    Put(out, log.headersBefore[i].size(), 2);
    out.insert(out.end(), log.headersBefore[i].begin(), log.headersBefore[i].end());
  }
  Put(out, log.changes.size(), 4);
  for (const auto& c : log.changes) {
    Put(out, static_cast<std::uint64_t>(c.file), 2);
    Put(out, c.truncate ? 1 : 0, 1);
    Put(out, c.offset, 8);
    Put(out, c.bytes.size(), 4);
    out.insert(out.end(), c.bytes.begin(), c.bytes.end());
  }
  const std::uint64_t bodySize = out.size();
  const std::uint64_t sum = Checksum(out);
  Put(out, log.start, 8);
  Put(out, bodySize, 4);
  Put(out, log.start - log.reach, 4);  // bytes between the blocks and the log (a torn log's), cut with it
  Put(out, sum, 8);
  out.insert(out.end(), std::begin(kMagic), std::end(kMagic));
  return out;
}

// Parses a body whose checksum matched; null when it does not hold together.
std::unique_ptr<StoreLog> Decode(std::span<const std::uint8_t> body) {
  std::size_t at = 0;
  bool ok = true;
  auto take = [&](std::size_t n) -> const std::uint8_t* {
    if (!ok || body.size() - at < n) {
      ok = false;
      return nullptr;
    }
    const std::uint8_t* p = body.data() + at;
    at += n;
    return p;
  };
  auto number = [&](int bytes) -> std::uint64_t {
    const std::uint8_t* p = take(static_cast<std::size_t>(bytes));
    return p ? Get(p, bytes) : 0;
  };
  const std::uint8_t* magic = take(sizeof kMagic);
  if (!magic || std::memcmp(magic, kMagic, sizeof kMagic) != 0) return nullptr;
  auto log = std::make_unique<StoreLog>();
  const std::uint64_t files = number(2);
  for (std::uint64_t i = 0; ok && i < files; ++i) {
    const std::size_t tagSize = static_cast<std::size_t>(number(1));
    const std::uint8_t* tag = take(tagSize);
    const std::size_t headerSize = static_cast<std::size_t>(number(2));
    const std::uint8_t* header = take(headerSize);
    if (!ok) break;
    log->files.emplace_back(reinterpret_cast<const char*>(tag), tagSize);
    log->headersBefore.emplace_back(header, header + headerSize);
  }
  const std::uint64_t changes = number(4);
  for (std::uint64_t i = 0; ok && i < changes; ++i) {
    LoggedChange c;
    c.file = static_cast<int>(number(2));
    const std::uint64_t kind = number(1);
    c.offset = number(8);
    const std::size_t size = static_cast<std::size_t>(number(4));
    const std::uint8_t* bytes = take(size);
    if (!ok) break;
    if (kind > 1 || static_cast<std::size_t>(c.file) >= log->files.size() ||
        (kind == 1 && size != 0) || c.offset > (std::uint64_t{1} << 40)) {
      return nullptr;
    }
    c.truncate = kind == 1;
    c.bytes.assign(bytes, bytes + size);
    log->changes.push_back(std::move(c));
  }
  if (!ok || at != body.size() || log->files.empty() || log->files[0] != "DB") return nullptr;
  return log;
}

std::vector<std::uint8_t> ReadTrailer(File& db, std::uint64_t& size) {
  size = db.Size();
  if (size < kTrailerSize) return {};
  std::vector<std::uint8_t> trailer(kTrailerSize);
  if (db.ReadSome(size - kTrailerSize, trailer) != kTrailerSize) return {};
  if (std::memcmp(trailer.data() + kTrailerSize - sizeof kMagic, kMagic, sizeof kMagic) != 0) return {};
  return trailer;
}

// What identifies a file's state: the fixed part of its header (every counter our changes move)
// and the bytes after it up to 0x78, which we never write but the original engine moves on each
// of its changes (last update time, change counters). Never past the header.
constexpr std::size_t kFingerprintSize = 0x78;

std::size_t FingerprintSize(std::span<const std::uint8_t> header) {
  if (header.size() < 4) return header.size();
  const std::size_t headerSize = static_cast<std::size_t>(header[2]) | (static_cast<std::size_t>(header[3]) << 8);
  return std::min({header.size(), kFingerprintSize, std::max(headerSize, offsets::kCommonEnd)});
}

std::vector<std::uint8_t> FixedHeader(File& file) {
  std::vector<std::uint8_t> bytes(kFingerprintSize);
  bytes.resize(file.ReadSome(0, bytes));
  bytes.resize(FingerprintSize(bytes));
  return bytes;
}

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

// The family's file slots with their tags, the .DB first.
std::vector<std::pair<std::string, std::unique_ptr<File>*>> FamilySlots(Family& family) {
  std::vector<std::pair<std::string, std::unique_ptr<File>*>> slots;
  slots.emplace_back("DB", &family.db);
  if (family.px) slots.emplace_back("PX", &family.px);
  if (family.mb) slots.emplace_back("MB", &family.mb);
  for (auto& index : family.indexes) {
    slots.emplace_back(index.paths.suffix, &index.x);
    if (index.y) slots.emplace_back("Y" + index.paths.suffix.substr(1), &index.y);
  }
  return slots;
}

// Writes the changes to the real files. Truncations of the .DB wait for the end: the log lies
// beyond them and must outlive every other change. `cut` false leaves the log in place.
void ApplyChanges(const StoreLog& log, const std::vector<File*>& files, bool cut = true) {
  for (const auto& c : log.changes) {
    if (c.file == 0 && c.truncate) continue;
    File& file = *files[static_cast<std::size_t>(c.file)];
    if (c.truncate) {
      file.Truncate(c.offset);
    } else {
      file.WriteAt(c.offset, c.bytes);
    }
  }
  if (cut) files[0]->Truncate(FinalDbLength(log));
}

}  // namespace

std::unique_ptr<StoreLog> FindStoreLog(File& db) {
  std::uint64_t size = 0;
  std::vector<std::uint8_t> trailer = ReadTrailer(db, size);
  if (trailer.empty()) return nullptr;
  const std::uint64_t start = Get(trailer.data(), 8);
  const std::uint64_t bodySize = Get(trailer.data() + 8, 4);
  const std::uint64_t gap = Get(trailer.data() + 12, 4);
  const std::uint64_t sum = Get(trailer.data() + 16, 8);
  // The body must lie wholly in the file, so its size is bounded by bytes that exist.
  if (bodySize > size - kTrailerSize || start != size - kTrailerSize - bodySize || gap > start) return nullptr;
  std::vector<std::uint8_t> body(static_cast<std::size_t>(bodySize));
  if (db.ReadSome(start, body) != body.size() || Checksum(body) != sum) return nullptr;
  auto log = Decode(body);
  if (!log) return nullptr;
  log->start = start;
  log->reach = start - gap;
  log->trailer = std::move(trailer);
  return log;
}

bool LogFitsFiles(const StoreLog& log, const std::function<File*(const std::string&)>& open) {
  for (std::size_t i = 0; i < log.files.size(); ++i) {
    File* file = open(log.files[i]);
    if (!file) return false;
    const auto now = FixedHeader(*file);
    const auto& before = log.headersBefore[i];
    if (now.size() != before.size()) return false;
    bool fits = now == before;
    // Or a header the log writes, with the bytes after it as they were.
    for (const auto& c : log.changes) {
      if (fits) break;
      if (c.truncate || c.file != static_cast<int>(i) || c.offset != 0) continue;
      const std::size_t written = std::min(c.bytes.size(), now.size());
      fits = std::equal(now.begin(), now.begin() + static_cast<std::ptrdiff_t>(written), c.bytes.begin()) &&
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
      throw FormatError(FileLabel(db.Path()) + ": an interrupted change cannot be completed: the file " +
                        log->files[i] + " of the table is missing");
    }
    files.push_back(file);
  }
  if (!LogFitsFiles(*log, [&](const std::string& tag) { return tag == "DB" ? &db : open(tag); })) {
    // The files were changed after the log was written (by a program that does not know it): it
    // describes a state that is gone.
    db.Truncate(log->reach);
    return true;
  }
  ApplyChanges(*log, files);
  return true;
}

bool CompleteInterruptedStore(Family& family) {
  std::map<std::string, File*> byTag;
  for (auto& [tag, slot] : FamilySlots(family)) byTag[tag] = slot->get();
  return CompleteInterruptedStore(*family.db, [&](const std::string& tag) -> File* {
    const auto found = byTag.find(tag);
    return found == byTag.end() ? nullptr : found->second;
  });
}

void WriteAsOneStore(Family& family, const std::function<void()>& work, std::uint64_t dbSize) {
  auto slots = FamilySlots(family);
  auto recorded = std::make_shared<StoreLog>();
  std::vector<std::unique_ptr<File>> real;
  struct Restore {
    std::vector<std::pair<std::string, std::unique_ptr<File>*>>& slots;
    std::vector<std::unique_ptr<File>>& real;
    ~Restore() {
      for (std::size_t i = 0; i < real.size(); ++i) *slots[i].second = std::move(real[i]);
    }
  };
  std::vector<std::vector<std::uint8_t>> seenHeaders(slots.size());
  {
    Restore restore{slots, real};
    for (std::size_t i = 0; i < slots.size(); ++i) {
      recorded->files.push_back(slots[i].first);
      real.push_back(std::move(*slots[i].second));
      *slots[i].second = std::make_unique<LoggedFile>(*real.back(), recorded, static_cast<int>(i));
    }
    work();
    for (std::size_t i = 0; i < slots.size(); ++i) {
      seenHeaders[i] = static_cast<LoggedFile&>(**slots[i].second).HeaderBefore();
    }
  }
  if (recorded->changes.empty()) return;

  const bool truncates = std::any_of(recorded->changes.begin(), recorded->changes.end(),
                                     [](const LoggedChange& c) { return c.truncate; });
  if (!truncates && Deferring(family)) {
    // Kept in memory with the rest of the slice's changes, and written with them under one log.
    // A store copied in only in part must never be written out: the slice is dropped whole, as a
    // kill would drop it.
    try {
      for (const auto& c : recorded->changes) slots[static_cast<std::size_t>(c.file)].second->get()->WriteAt(c.offset, c.bytes);
    } catch (...) {
      DropDeferred(family);
      throw;
    }
    return;
  }
  // Written at once: whatever the slice kept back goes first, under its own log.
  FlushDeferred(family);
  WriteThrough direct(family);

  // Only the files that change go into the log; the .DB always, as the log lies there.
  StoreLog log;
  std::vector<int> renumber(slots.size(), -1);
  std::vector<File*> files;
  for (std::size_t i = 0; i < slots.size(); ++i) {
    const bool changed = i == 0 || std::any_of(recorded->changes.begin(), recorded->changes.end(),
                                               [&](const LoggedChange& c) { return c.file == static_cast<int>(i); });
    if (!changed) continue;
    renumber[i] = static_cast<int>(log.files.size());
    log.files.push_back(slots[i].first);
    // A header the work read whole need not be read again.
    log.headersBefore.push_back(seenHeaders[i].empty() ? FixedHeader(*slots[i].second->get()) : std::move(seenHeaders[i]));
    files.push_back(slots[i].second->get());
  }
  File& db = *files[0];
  const std::uint64_t fileEnd = dbSize != 0 ? dbSize : db.Size();
  log.reach = fileEnd;
  for (auto& c : recorded->changes) {
    c.file = renumber[static_cast<std::size_t>(c.file)];
    if (c.file == 0 && !c.truncate) log.reach = std::max(log.reach, c.offset + c.bytes.size());
  }
  log.changes = std::move(recorded->changes);
  log.start = log.reach;
  db.WriteAt(log.start, Encode(log));
  ApplyChanges(log, files);
}

namespace {

std::vector<std::pair<std::string, CachedFile*>> Caches(Family& family) {
  std::vector<std::pair<std::string, CachedFile*>> caches;
  for (auto& [tag, slot] : FamilySlots(family)) {
    if (auto* cache = dynamic_cast<CachedFile*>(slot->get())) caches.emplace_back(tag, cache);
  }
  return caches;
}

}  // namespace

bool Deferring(Family& family) {
  return family.hold.held && family.hold.exclusive && !family.caches.empty() && family.caches.front()->Deferring();
}

bool HasDeferred(Family& family) {
  return std::any_of(family.caches.begin(), family.caches.end(), [](CachedFile* c) { return c->HasKeptWrites(); });
}

std::size_t DeferredPages(const Family& family) {
  std::size_t pages = 0;
  for (const CachedFile* cache : family.caches) pages += cache->KeptPageCount();
  return pages;
}

std::size_t DeferredBytes(Family& family) {
  std::size_t bytes = 0;
  for (CachedFile* cache : family.caches) bytes += cache->KeptBytes();
  return bytes;
}

void FlushDeferred(Family& family) {
  const auto caches = Caches(family);
  if (caches.empty() || caches.front().first != "DB" ||
      std::none_of(caches.begin(), caches.end(), [](const auto& c) { return c.second->HasKeptWrites(); })) {
    return;
  }
  CachedFile& db = *caches.front().second;
  StoreLog log;
  std::vector<CachedFile*> files;
  for (const auto& [tag, cache] : caches) {
    if (!files.empty() && !cache->HasKeptWrites()) continue;
    const int number = static_cast<int>(files.size());
    log.files.push_back(tag);
    // Nothing of the slice is on disk yet: the disk holds the state before it.
    log.headersBefore.push_back(FixedHeader(cache->Base()));
    for (auto& [offset, bytes] : cache->KeptRuns()) log.changes.push_back({number, false, offset, std::move(bytes)});
    files.push_back(cache);
  }
  // The log goes after the .DB as the slice leaves it: its blocks, and whatever lay beyond them
  // (bytes of a torn log, which readers ignore), where the cut returns it.
  log.reach = db.Size();
  const std::uint64_t onDisk = db.Base().Size();
  log.start = std::max(log.reach, onDisk);
  const std::vector<std::uint8_t> encoded = Encode(log);
  try {
    db.Base().WriteAt(log.start, encoded);
    for (CachedFile* file : files) file->WriteBack();
    db.CutBase(log.reach);
  } catch (...) {
    // Nothing of the slice is written again from memory: a second log would go after this one,
    // and a second failure would leave this one unfound at the file's end. Where this log reached
    // the disk whole, the next change completes it; where not, the disk holds the state before.
    DropDeferred(family);
    throw;
  }
}

void DropDeferred(Family& family) {
  for (CachedFile* cache : family.caches) cache->Trust(false);
  family.hold.headersStale = true;
}

WriteThrough::WriteThrough(Family& family) : family_(family) {
  for (CachedFile* cache : family_.caches) {
    if (cache->Deferring()) {
      cache->Defer(false);
      resume_.push_back(cache);
    }
  }
}

WriteThrough::~WriteThrough() {
  for (CachedFile* cache : resume_) cache->Defer(true);
}

std::unique_ptr<File> ViewThroughLog(const std::shared_ptr<StoreLog>& log, File* db,
                                     std::unique_ptr<File> file, const std::string& tag) {
  if (!log) return file;
  const auto found = std::find(log->files.begin(), log->files.end(), tag);
  if (found == log->files.end()) return file;
  return std::make_unique<LoggedFile>(std::move(file), log, static_cast<int>(found - log->files.begin()), db);
}

// ---- LoggedFile

LoggedFile::LoggedFile(File& base, std::shared_ptr<StoreLog> log, int file)
    : File(base.Path(), true), base_(&base), log_(std::move(log)), file_(file), recording_(true) {
  ExemptFromFaults();
}

LoggedFile::LoggedFile(std::unique_ptr<File> base, std::shared_ptr<StoreLog> log, int file, File* db)
    : File(base->Path(), false),
      owned_(std::move(base)),
      base_(owned_.get()),
      log_(std::move(log)),
      file_(file),
      db_(db),
      recording_(false) {}

bool LoggedFile::Applies() {
  if (recording_ || log_->vanished) return !log_->vanished;
  std::uint64_t size = 0;
  if (ReadTrailer(*db_, size) != log_->trailer) log_->vanished = true;
  return !log_->vanished;
}

std::uint64_t LoggedFile::BaseSize() {
  if (recording_) {
    if (!baseSizeKnown_) baseSize_ = base_->Size();
    baseSizeKnown_ = true;
    return baseSize_;
  }
  const std::uint64_t size = base_->Size();
  // The log itself is no part of the .DB as it will be.
  return !log_->vanished && file_ == 0 ? std::min(size, log_->reach) : size;
}

std::uint64_t LoggedFile::Size() {
  std::uint64_t size = BaseSize();
  if (log_->vanished) return size;
  for (const auto& c : log_->changes) {
    if (c.file != file_) continue;
    size = c.truncate ? c.offset : std::max(size, c.offset + c.bytes.size());
  }
  return size;
}

std::size_t LoggedFile::ReadSome(std::uint64_t offset, std::span<std::uint8_t> out) {
  // Readers read a header before anything that depends on it: the moment to notice that a
  // writer completed the log meanwhile.
  if (recording_ && !changed_) {
    // Nothing of this file recorded yet: the base as it is.
    const std::size_t got = base_->ReadSome(offset, out);
    if (offset == 0 && got >= kFingerprintSize && headerBefore_.empty()) {
      const auto seen = out.first(got);
      headerBefore_.assign(seen.begin(), seen.begin() + static_cast<std::ptrdiff_t>(FingerprintSize(seen)));
    }
    return got;
  }
  if (offset == 0) Applies();
  const std::uint64_t size = Size();
  if (offset >= size) return 0;
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), size - offset));
  const std::uint64_t baseSize = BaseSize();
  std::size_t got = 0;
  if (offset < baseSize) {
    got = base_->ReadSome(offset, out.first(static_cast<std::size_t>(std::min<std::uint64_t>(n, baseSize - offset))));
  }
  std::fill(out.begin() + static_cast<std::ptrdiff_t>(got), out.begin() + static_cast<std::ptrdiff_t>(n), std::uint8_t{0});
  if (log_->vanished) return n;
  const std::uint64_t end = offset + n;
  for (const auto& c : log_->changes) {
    if (c.file != file_) continue;
    if (c.truncate) {
      if (c.offset < end) {
        const std::uint64_t from = std::max(c.offset, offset);
        std::fill(out.begin() + static_cast<std::ptrdiff_t>(from - offset), out.begin() + static_cast<std::ptrdiff_t>(n), std::uint8_t{0});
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

void LoggedFile::DoWriteAt(std::uint64_t offset, std::span<const std::uint8_t> data) {
  changed_ = true;
  log_->changes.push_back({file_, false, offset, std::vector<std::uint8_t>(data.begin(), data.end())});
}

void LoggedFile::DoTruncate(std::uint64_t size) {
  changed_ = true;
  log_->changes.push_back({file_, true, size, {}});
}

}  // namespace paradox
