#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// A failing disk for tests, in the way of leveldb's fault-injection environment: every file the
// engine opens in a test program linked with this library passes through a wrapper (installed
// before main through paradox::SetFileWrapper) that counts the reads and writes made to the disk
// and fails the one chosen. Only files that stand for the disk are wrapped, so the engine's
// in-memory files (its memory of a batch, a change being recorded) neither count nor fail.
// Tests arm a fault from one thread; the engine itself is single-threaded.
namespace paradox {

// Throw raises FileError without writing; Exit ends the process at once without writing, as a
// kill would (used in a forked child to test what a crash leaves behind); Tear writes the first
// half of the bytes and then ends the process, as a kill that lands inside a large write may (a
// truncation is not torn: it ends the process as Exit does). A process ended so exits with 77.
enum class WriteFault { Throw, Exit, Tear };

// After `writesBefore` more successful writes (a truncation counts as a write), the next one
// fails as `fault` says. With `fileEnding` ("DB", ".PX"), only writes to files whose name ends so
// count and fail. One fault at a time: arming another replaces it.
void InjectWriteFault(int writesBefore, WriteFault fault, const std::string& fileEnding = "");
void ClearWriteFault();

// After `readsBefore` more successful reads, the next read fails with FileError (once).
void InjectReadFault(int readsBefore);
void ClearReadFault();

// Every read of a file that stands for the disk waits this long first, as on a slow share (zero:
// none).
void SetReadDelay(std::chrono::microseconds delay);

// What the files that stand for the disk were told, in order, while recording: the writes,
// truncations and syncs (a power cut keeps, of what came after a file's last sync, any part).
struct DiskOperation {
  enum class Kind { Write, Truncate, Sync };
  Kind kind = Kind::Write;
  std::filesystem::path file;
  std::uint64_t offset = 0;  // for a truncation, the new length
  std::vector<std::uint8_t> bytes;
};
void StartRecordingDisk();
std::vector<DiskOperation> StopRecordingDisk();

}  // namespace paradox
