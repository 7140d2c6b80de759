#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "paradox/os_file.h"

// A change to a table is many writes to several files, and the format has no journal. So that a
// process killed between any two of them leaves a table that opens, reads and checks, every change
// is first worked out whole in memory, then written as one log appended to the table's own .DB
// (beyond every block: no new file in the database folder, and the original engine never reads
// there), then applied file by file, and the log is cut off last (BatchState::WriteOut, batch.h).
// A reader that finds a log reads the family as if it were applied (store_log_files.h); the next
// writer applies it and cuts it off (store_log_recovery.h). Details and why: docs/durability.md.
//
// The store log as it lies at the end of a .DB, its layout in words in docs/durability.md. Our own
// layout, little-endian. Body: magic, files (tag, header before), changes (file, kind, offset,
// length, bytes). Trailer, at the very end of the .DB so that a reader finds it from the file's
// length alone: where the body starts, its length, the bytes between the blocks and the body, its
// checksum, the magic again.
namespace paradox {

// One recorded change to a file of a family: bytes written at an offset, or a new file length.
struct LoggedChange {
  int file = 0;  // index into the log's file names
  bool truncate = false;
  std::uint64_t offset = 0;  // a write: where; a truncation: the new length
  std::vector<std::uint8_t> bytes;
};

// A change worked out whole: the files it touches (by their tag, "DB", "PX", "X06", "Y06", ...)
// with the first bytes of each header (up to 0x78) as they were before, and the changes in the
// order they are written.
struct StoreLog {
  std::vector<std::string> files;
  std::vector<std::vector<std::uint8_t>> headersBefore;
  std::vector<LoggedChange> changes;
  std::uint64_t start = 0;  // where the log lies in the .DB
  // The .DB's length once the log is applied and cut off: `start`, unless bytes that are no part
  // of the table lie between (a torn log's), which the cut removes too (a log always ends where
  // the file ends, to be found).
  std::uint64_t reach = 0;
  std::vector<std::uint8_t> trailer;  // the log's last bytes as found, to notice it vanish
  bool vanished = false;  // a writer completed it since: every view of the family reads the files
};

// A change as the encoder takes it: its bytes where they lie (a page of a file's memory), so that
// a slice's thousands of changed runs are not copied once more on their way into the log.
struct ChangeToLog {
  int file = 0;
  bool truncate = false;
  std::uint64_t offset = 0;
  std::span<const std::uint8_t> bytes;
};

// The log's bytes, trailer included, to be written at `log.start`: its files, and `changes` in
// place of its own.
std::vector<std::uint8_t> EncodeStoreLog(const StoreLog& log, std::span<const ChangeToLog> changes);
// The same with the log's own changes.
std::vector<std::uint8_t> EncodeStoreLog(const StoreLog& log);

// The most bytes EncodeStoreLog can make of a log over `files` files whose changes number at most
// `changes` and hold at most `bytes` bytes: what a change must find free at the .DB's end before
// its first write (room.h).
std::uint64_t StoreLogSizeAtMost(std::size_t files, std::uint64_t changes, std::uint64_t bytes);

// The log at the end of the .DB, if a whole and intact one is there.
std::unique_ptr<StoreLog> FindStoreLog(File& db);

// The last bytes of the .DB when they end as a log's trailer does (empty otherwise): what a view
// compares with the trailer it found, to notice that a writer completed the log.
std::vector<std::uint8_t> ReadStoreLogTrailer(File& db);

// What identifies a file's state: the fixed part of its header (every counter our changes move)
// and the bytes after it up to 0x78, which we never write but the original engine moves on each
// of its changes (last update time, change counters). Never past the header.
inline constexpr std::size_t kFingerprintSize = 0x78;

// How many of a header's first bytes (`header`, at least its first four) make its fingerprint.
std::size_t FingerprintSize(std::span<const std::uint8_t> header);

// The fingerprint of the header `file` holds now.
std::vector<std::uint8_t> ReadFingerprint(File& file);

}  // namespace paradox
