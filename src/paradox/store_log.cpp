#include "paradox/store_log.h"

#include <algorithm>

#include "paradox/batch.h"
#include "paradox/family.h"
#include "paradox/store_log_files.h"
#include "paradox/store_log_format.h"
#include "paradox/store_log_recovery.h"

namespace paradox {
void WriteAsOneStore(Family& family, const std::function<void()>& work) {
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

  // Written at once: whatever the slice kept back goes first, under its own log.
  family.batch.WriteOut();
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
  log.reach = db.Size();
  for (auto& c : recorded->changes) {
    c.file = renumber[static_cast<std::size_t>(c.file)];
    if (c.file == 0 && !c.truncate) log.reach = std::max(log.reach, c.offset + c.bytes.size());
  }
  log.changes = std::move(recorded->changes);
  log.start = log.reach;
  db.WriteAt(log.start, EncodeStoreLog(log));
  // Held before any change it covers is made, as a power cut may keep those and lose the log.
  db.Sync();
  ApplyStoreLog(log, files);
}

}  // namespace paradox
