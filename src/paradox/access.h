#pragma once

#include <cstdint>
#include <vector>

// What a caller holds of a table, below the table itself: how it was opened, a record as stored,
// a record's lock, what its changes have reached. The engine's lower layers (sharing, the open
// family, the writes) need these without the public face in table.h.
namespace paradox {

// A record exactly as stored: the table's record width, fields in header order.
using RecordBytes = std::vector<std::uint8_t>;

// A record just stored and where it landed: its block (1-based; 0 when not told) and its place
// in the block.
struct StoredRecord {
  RecordBytes record;  // as stored: its autoincrement fields assigned
  std::uint16_t block = 0;
  int slot = 0;
};

enum class Access {
  Read,        // reading only; takes a shared lock so that nobody empties the table under us
  Write,       // shared with other processes; falls back to reading only (ReadOnly() true) when a
               // file of the family cannot be opened for writing or the table is write-protected
  Exclusive,   // sole use: refused with TableInUseError while anyone else has the table open;
               // falls back to reading only as Write does
  SoleWriter,  // as Write, and no other program may open a file of the table for writing while
               // it is open (Windows share mode: readers only). Refused with
               // OpenForWritingElsewhereError while another program has one open for writing.
};

class RecordLock {
 public:
  virtual ~RecordLock();
};

// Stores and rewrites counted in the order they were made on one open table: the first `onDisk`
// of the `made` have reached the disk (within a batch, a change kept in memory reaches it when
// its slice is written; one whose slice failed to be written never counts as there).
struct ChangeCounts {
  std::uint64_t made = 0;
  std::uint64_t onDisk = 0;
};

}  // namespace paradox
