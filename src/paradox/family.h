#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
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
};

// Opens and validates a family (headers of every file, block chain, primary index), holding the
// write lock's region shared meanwhile (and afterwards, with `keepReadLock`). A change that a
// dead writer left half-done is completed first when the family is opened for writing, and read
// around (as if completed) when it is opened for reading.
std::unique_ptr<Family> OpenFamily(const std::filesystem::path& folder, std::string_view fileName,
                                   Access access, bool keepReadLock = false);

}  // namespace paradox
