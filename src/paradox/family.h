#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "paradox/access.h"
#include "paradox/batch.h"
#include "paradox/family_files.h"
#include "paradox/header.h"
#include "paradox/os_file.h"
#include "paradox/schema.h"

// Internal: the state of one open table family, shared by the reading side (table.cpp, cursors,
// check) and the writers (writer.h). Not part of the engine's public face.
namespace paradox {

struct DataBlock;

class ReadGuard;

// The files of a family as found on disk, letter case ignored. Empty paths = file absent.
struct FamilyPaths {
  std::filesystem::path db;
  std::filesystem::path px;
  std::filesystem::path mb;
  struct Index {
    std::string suffix;  // "X06", "XG0": the X file's extension, upper-case
    std::filesystem::path x;
    std::filesystem::path y;  // empty when the X file has no tree
  };
  std::vector<Index> indexes;  // in order of suffix
  // Index trees (.Ynn/.YGn) found without the X file they belong to: no index of the family.
  std::vector<std::filesystem::path> lonelyTrees;
};

// Finds <folder>/<fileName> and its family. `fileName` may lack ".DB". FileError naming the
// file when the folder or the .DB is missing; FormatError when two files differ only in case.
FamilyPaths FindFamily(const std::filesystem::path& folder, std::string_view fileName);

// One secondary index: an X file (the index's records, in index order) and its Y tree.
struct SecondaryIndex {
  FamilyPaths::Index paths;
  File* x = nullptr;  // the family's (FamilyFiles)
  File* y = nullptr;  // null when absent
  Header xHeader;
  std::optional<Header> yHeader;
  IndexDef def;              // name, 0-based table fields, flags
  int indexFields = 0;       // leading X fields that are the indexed table fields
  int identityFields = 0;    // X fields after them that identify the table record (key fields, or
                             // record number for an unkeyed table), hint fields excluded
  int hintField = -1;        // X field holding the table block of the record
  int hintOffsetField = -1;  // unkeyed tables: X field holding the record's place in that block
  // While the family is the index's only writer: the index's chain as last found walkable, by its
  // header's counts and the changes this open had made then. Unchanged, it need not be read again.
  struct WalkableStamp {
    std::uint16_t fileBlocks = 0, firstBlock = 0, lastBlock = 0;
    std::int64_t entries = 0;
    std::uint64_t changes = 0;
    bool operator==(const WalkableStamp&) const = default;
  };
  std::optional<WalkableStamp> walkable;
};

// A secondary index whose files the engine cannot interpret. The table stays readable and
// checkable without it; every write that would have to keep it up to date is refused.
struct UnreadableIndex {
  FamilyPaths::Index paths;
  std::string name;        // from its header when that much could be read, else the X file's name
  std::string problem;     // what is wrong, naming the file
  bool maintained = true;  // unless its header says otherwise
  bool outOfDate = false;  // sound, but built for fields the table no longer has there
};

struct Family {
  FamilyPaths paths;
  Access access = Access::Read;
  bool readOnly = true;
  // Why a family is read-only, for the message that refuses a write: a file of it cannot be
  // opened for writing, the table is write-protected, or it was opened for reading.
  std::string readOnlyReason;
  // Every open file, by tag; db, px and mb name three of them.
  FamilyFiles files;
  File* db = nullptr;
  File* px = nullptr;  // keyed tables only
  File* mb = nullptr;  // when present
  Header dbHeader;
  std::optional<Header> pxHeader;
  std::vector<SecondaryIndex> indexes;
  std::vector<UnreadableIndex> unreadableIndexes;
  TableInfo info;
  int textCodePage = 1252;  // code page used for text (the header's, or 437 for level 3)
  int keyBytes = 0;         // width of the primary key in a record; 0 when unkeyed
  std::vector<std::size_t> fieldOffsets;  // of the .DB's fields (FieldOffsets); fixed while open
  // Held for the life of the family when asked for at opening (a whole check).
  std::shared_ptr<ReadGuard> readLock;
  // The region a batch holds, the memory of the files and what it keeps back (batch.h).
  BatchState batch{files};
  // Opened with the check of the block chain left to the first pass in key order: the data
  // blocks that hold records, with their counts, as the primary index's leaves list them, and how
  // far the pass under way has met them in order. Gone once the chain is known to agree.
  struct PendingChain {
    std::vector<std::pair<std::uint16_t, int>> blocks;
    std::size_t met = 0;
    const void* pass = nullptr;  // the cursor whose pass from the first record is under way
    bool failed = false;         // the whole check failed: every pass and change makes it again
  };
  std::optional<PendingChain> pendingChain;

  Family() = default;
  Family(const Family&) = delete;
  Family& operator=(const Family&) = delete;
  ~Family();

  // Whether this open holds the write lock's region already (a batch's hold, a read lock), so
  // that no change of ours is half-made on disk.
  bool RegionHeld() const { return batch.Held() || readLock; }

  // Brings the headers held up to date with the disk, so that changes by other processes since
  // the last call are seen: the .DB's and the .PX's, with `index` also that index's, with
  // RefreshAllHeaders every index's. Same errors as opening; FormatError when the structure of the
  // table or of an index changed while it was open.
  void RefreshHeaders();
  void RefreshHeaders(SecondaryIndex& index);
  void RefreshAllHeaders();

  // The block chain against the primary index, as the opening checks it (FormatError when they
  // disagree): made now, reading every block's first bytes, when a pass has not already shown it.
  // Every change calls it first, so that nothing is written to a table whose chain is not known.
  void CheckChain();
  // A primary cursor's pass in key order, met block by block: `pass` starts from the first record
  // at `block` (nullptr: the table holds none), then meets each next block that holds records, and
  // ends when no block follows. A block out of the order the index lists falls back to CheckChain.
  void ChainPassStarts(const void* pass, const DataBlock* block);
  void ChainPassMeets(const void* pass, const DataBlock& block);
  void ChainPassEnds(const void* pass);
};

// Opens and validates a family (headers of every file, block chain, primary index), holding the
// write lock's region shared meanwhile (and afterwards, with `keepReadLock`). A change that a
// dead writer left half-done is completed first when the family is opened for writing, and read
// around (as if completed) when it is opened for reading.
// With `chainByFirstPass` the block chain is not read at opening (one small read per block): the
// primary index's leaves are, and the first pass of a primary cursor over every record checks the
// blocks it reads against them (Family::CheckChain).
std::unique_ptr<Family> OpenFamily(const std::filesystem::path& folder, std::string_view fileName,
                                   Access access, bool keepReadLock = false,
                                   bool chainByFirstPass = false);

}  // namespace paradox
