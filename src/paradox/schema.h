#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace paradox {

// Type codes as stored in the field descriptors of a table header.
enum class FieldType : std::uint8_t {
  Alpha = 0x01,
  Date = 0x02,
  Short = 0x03,
  Long = 0x04,
  Money = 0x05,
  Number = 0x06,
  Logical = 0x09,
  Memo = 0x0C,
  Binary = 0x0D,
  FormattedMemo = 0x0E,
  Ole = 0x0F,
  Graphic = 0x10,
  Time = 0x14,
  Timestamp = 0x15,
  Autoinc = 0x16,
  Bcd = 0x17,
  Bytes = 0x18,
};

// "Alpha", "Number", ... as `pelmarin-cli info` prints them.
std::string_view FieldTypeName(FieldType type);
bool IsBlob(FieldType type);

struct FieldDef {
  std::string name;  // Windows-1252
  FieldType type = FieldType::Alpha;
  // The descriptor's size byte: length for Alpha and Bytes, leader + 10 for BLOBs, number of
  // decimals for BCD, the fixed width for every other type.
  int size = 0;
};

// Whether `size` is a size byte a field of `type` may carry: the one table of field sizes, for
// reading headers and for creating tables. A memo or formatted memo is created with a leader of at
// least one byte, as the original engine makes them (`creating`); one found without a leader
// (size 10) is still read, its whole text then lying in the .MB.
bool FieldSizeValid(FieldType type, int size, bool creating);

// Bytes the field takes in a record (BCD takes 17 whatever its size byte says).
int RecordWidth(const FieldDef& field);

// Where each field starts in a record, followed by the record's width.
std::vector<std::size_t> FieldOffsets(const std::vector<FieldDef>& fields);

struct IndexDef {
  std::string name;  // Windows-1252; a single-field case-sensitive index carries its field's name
  std::vector<int> fields;  // 0-based field numbers of the table, in index order
  bool maintained = true;
  bool descending = false;
  bool unique = false;
  bool caseInsensitive = false;
};

// What Table::Create writes.
struct TableSchema {
  std::vector<FieldDef> fields;
  int keyFields = 0;  // the first keyFields fields form the primary key; 0 = unkeyed
  std::vector<IndexDef> indexes;
  int level = 7;      // 3, 4, 5 or 7
  int blockSize = 0;  // bytes; 0 = fitted to the record
  std::string sortOrder = "ascii";
  int codePage = 1252;
};

// What an open table is, read from its files.
struct TableInfo {
  int fileVersion = 0;  // header byte 0x39
  int level = 0;        // 3, 4, 5 or 7
  int blockSize = 0;
  int headerSize = 0;
  std::int64_t recordCount = 0;
  int codePage = 0;  // 0 when the header has none (level 3)
  std::uint8_t sortOrderByte = 0;
  std::string sortOrderName;
  std::string internalName;
  int keyFields = 0;
  bool writeProtected = false;
  std::vector<FieldDef> fields;
  // The table has a BLOB field and no .MB: a BLOB that does not fit its record cannot be read
  // (Get and TextAsUtf8 throw FormatError for it); every other value can.
  bool blobFileMissing = false;
  std::vector<IndexDef> indexes;  // the ones the engine reads
  // Indexes whose files the engine cannot interpret: the table is read without them.
  struct IndexProblem {
    std::string name;
    std::string problem;
  };
  std::vector<IndexProblem> unreadableIndexes;
};

}  // namespace paradox
