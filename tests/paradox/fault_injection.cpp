/*
 * Puts a layer over files the library opens that can make a chosen read or write fail, slow reads
 * down, and log the changes made to the files. The switches are shared by the whole process, not
 * held per file, so a test arms them from outside, whichever file object is open. A write passes
 * the fault check, then goes to the base file, and is logged last, so the log holds only
 * operations the base completed, in the order they were logged.
 */
#include "fault_injection.h"

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <utility>

#include "paradox/errors.h"
#include "paradox/os_file.h"

namespace paradox {
namespace {

// -1 = no fault armed.
std::atomic<int> writesBeforeFault{-1};
std::atomic<WriteFault> writeFaultKind{WriteFault::Throw};
std::mutex endingMutex;
std::string writeFaultEnding;
std::atomic<int> readsBeforeFault{-1};
std::atomic<std::int64_t> readDelayMicroseconds{0};
std::mutex recordingMutex;
bool recording = false;
std::vector<DiskOperation> recorded;

void Record(DiskOperation::Kind kind, const std::filesystem::path& file, std::uint64_t offset,
            std::span<const std::uint8_t> bytes) {
  std::lock_guard lock(recordingMutex);
  if (recording) recorded.push_back({kind, file, offset, {bytes.begin(), bytes.end()}});
}

// Counts down an armed fault; true when this call is the one that fails (the fault is then
// disarmed).
bool Due(std::atomic<int>& before) {
  // Armed at 2, two calls return false and leave 1, then 0; the third returns true and leaves -1,
  // so a fault strikes once.
  const int armed = before.load();
  if (armed < 0) return false;
  if (armed > 0) {
    before.store(armed - 1);
    return false;
  }
  before.store(-1);
  return true;
}

bool EndsWith(const std::string& name, const std::string& ending) {
  // The size test comes first because the subtraction would wrap for a name shorter than the
  // ending. An empty ending matches every name.
  return name.size() >= ending.size() &&
         name.compare(name.size() - ending.size(), ending.size(), ending) == 0;
}

class FaultInjectingFile final : public LayeredFile {
 public:
  // The base class is initialised before `base_`, so it reads `*base` before the move empties the
  // pointer.
  explicit FaultInjectingFile(std::unique_ptr<File> base)
      : LayeredFile(*base, base->Writable()), base_(std::move(base)) {}

  std::uint64_t Size() override { return base_->Size(); }
  std::size_t ReadSome(std::uint64_t offset, std::span<std::uint8_t> out) override {
    if (Due(readsBeforeFault)) throw FileError(Path().string(), "read failed (injected fault)");
    if (const std::int64_t delay = readDelayMicroseconds.load(); delay > 0)
      std::this_thread::sleep_for(std::chrono::microseconds(delay));
    return base_->ReadSome(offset, out);
  }
  std::span<const std::uint8_t> View(std::uint64_t offset, std::size_t length) override {
    return base_->View(offset, length);
  }
  void Sync() override {
    base_->Sync();
    Record(DiskOperation::Kind::Sync, Path(), 0, {});
  }

 protected:
  void DoWriteAt(std::uint64_t offset, std::span<const std::uint8_t> data) override {
    BeforeWrite(offset, data);
    base_->WriteAt(offset, data);
    Record(DiskOperation::Kind::Write, Path(), offset, data);
  }
  void DoTruncate(std::uint64_t size) override {
    BeforeWrite(size, {});
    base_->Truncate(size);
    Record(DiskOperation::Kind::Truncate, Path(), size, {});
  }

 private:
  // `data`: the write about to be made (empty for a truncation), for a torn write.
  void BeforeWrite(std::uint64_t offset, std::span<const std::uint8_t> data) {
    if (writesBeforeFault.load() < 0) return;
    {
      std::lock_guard lock(endingMutex);
      // Writes to files with another ending return before the countdown, so they don't use it up.
      if (!EndsWith(Path().filename().string(), writeFaultEnding)) return;
    }
    if (!Due(writesBeforeFault)) return;
    const WriteFault fault = writeFaultKind.load();
    if (fault == WriteFault::Tear && !data.empty()) {
      // Half is rounded up: of 5 bytes 3 are written, and a single byte is written whole.
      base_->WriteAt(offset, data.first((data.size() + 1) / 2));
      // _Exit runs no destructors or exit handlers, so nothing held in memory is written out on
      // the way down.
      std::_Exit(77);
    }
    // A Tear with no data, such as a truncation, also ends here, with nothing changed in the base.
    if (fault != WriteFault::Throw) std::_Exit(77);
    throw FileError(Path().string(), "write failed (injected fault)");
  }

  std::unique_ptr<File> base_;
};

std::unique_ptr<File> Wrap(std::unique_ptr<File> file) {
  return std::make_unique<FaultInjectingFile>(std::move(file));
}

// Before main: files opened before a fault is armed (a table opened, then a write made to fail)
// pass through the wrapper too.
[[maybe_unused]] const bool installed = [] {
  SetFileWrapper(&Wrap);
  return true;
}();

}  // namespace

void InjectWriteFault(int writesBefore, WriteFault fault, const std::string& fileEnding) {
  {
    std::lock_guard lock(endingMutex);
    writeFaultEnding = fileEnding;
  }
  writeFaultKind.store(fault);
  // Stored last because a count of 0 or more is what arms the fault; ending and kind are then
  // already in place. A negative count becomes 0, failing the next matching write.
  writesBeforeFault.store(writesBefore < 0 ? 0 : writesBefore);
}

void ClearWriteFault() { writesBeforeFault.store(-1); }

void InjectReadFault(int readsBefore) { readsBeforeFault.store(readsBefore < 0 ? 0 : readsBefore); }

void ClearReadFault() { readsBeforeFault.store(-1); }

void SetReadDelay(std::chrono::microseconds delay) { readDelayMicroseconds.store(delay.count()); }

void StartRecordingDisk() {
  std::lock_guard lock(recordingMutex);
  recorded.clear();
  recording = true;
}

std::vector<DiskOperation> StopRecordingDisk() {
  std::lock_guard lock(recordingMutex);
  recording = false;
  return std::exchange(recorded, {});
}

}  // namespace paradox
