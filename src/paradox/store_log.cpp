#include "paradox/store_log.h"

#include <algorithm>

#include "paradox/cached_file.h"
#include "paradox/family.h"
#include "paradox/store_log_files.h"
#include "paradox/store_log_format.h"
#include "paradox/store_log_recovery.h"

namespace paradox {
void WriteAsOneStore(Family& family, const std::function<void()>& work, std::uint64_t dbSize) {
  auto slots = family.Members();
  auto recorded = std::make_shared<StoreLog>();
  std::vector<std::unique_ptr<File>> real;
  struct Restore {
    std::vector<FamilyMember>& slots;
    std::vector<std::unique_ptr<File>>& real;
    ~Restore() {
      for (std::size_t i = 0; i < real.size(); ++i) *slots[i].file = std::move(real[i]);
    }
  };
  std::vector<std::vector<std::uint8_t>> seenHeaders(slots.size());
  {
    Restore restore{slots, real};
    for (std::size_t i = 0; i < slots.size(); ++i) {
      recorded->files.push_back(slots[i].tag);
      real.push_back(std::move(*slots[i].file));
      *slots[i].file = std::make_unique<LoggedFile>(*real.back(), recorded, static_cast<int>(i));
    }
    work();
    for (std::size_t i = 0; i < slots.size(); ++i) {
      seenHeaders[i] = static_cast<LoggedFile&>(**slots[i].file).HeaderBefore();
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
      for (const auto& c : recorded->changes) slots[static_cast<std::size_t>(c.file)].file->get()->WriteAt(c.offset, c.bytes);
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
    log.files.push_back(slots[i].tag);
    // A header the work read whole need not be read again.
    log.headersBefore.push_back(seenHeaders[i].empty() ? ReadFingerprint(*slots[i].file->get()) : std::move(seenHeaders[i]));
    files.push_back(slots[i].file->get());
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
  db.WriteAt(log.start, EncodeStoreLog(log));
  ApplyStoreLog(log, files);
}

namespace {

std::vector<std::pair<std::string, CachedFile*>> Caches(Family& family) {
  std::vector<std::pair<std::string, CachedFile*>> caches;
  for (const auto& member : family.Members()) {
    if (auto* cache = dynamic_cast<CachedFile*>(member.file->get())) caches.emplace_back(member.tag, cache);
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
    log.headersBefore.push_back(ReadFingerprint(cache->Base()));
    for (auto& [offset, bytes] : cache->KeptRuns()) log.changes.push_back({number, false, offset, std::move(bytes)});
    files.push_back(cache);
  }
  // The log goes after the .DB as the slice leaves it: its blocks, and whatever lay beyond them
  // (bytes of a torn log, which readers ignore), where the cut returns it.
  log.reach = db.Size();
  const std::uint64_t onDisk = db.Base().Size();
  log.start = std::max(log.reach, onDisk);
  const std::vector<std::uint8_t> encoded = EncodeStoreLog(log);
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

}  // namespace paradox
