#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "paradox/schema.h"

// The parsed header of one file of a table family (.DB, .PX, .Xnn/.XGn, .Ynn/.YGn). Offsets and
// meanings: docs/paradox-format.md, "Header". Parsing validates everything later reading relies
// on, so code that walks blocks may trust these numbers.
namespace files {
class File;
}

namespace paradox {

using files::File;

enum class FileKind : std::uint8_t {
  KeyedData = 0,
  PrimaryIndex = 1,
  UnkeyedData = 2,
  SecondaryData = 3,            // .Xnn, not maintained
  SecondaryTree = 4,            // .Ynn
  SecondaryDataMaintained = 5,  // .Xnn
  CompositeData = 6,            // .XGn, not maintained
  CompositeTree = 7,            // .YGn
  CompositeDataMaintained = 8,  // .XGn
};

bool IsDataKind(FileKind kind);  // .DB
bool IsXKind(FileKind kind);     // .Xnn / .XGn
bool IsTreeKind(FileKind kind);  // .PX / .Ynn / .YGn

// Header offsets that writers patch.
namespace offsets {
inline constexpr std::size_t kRecordSize = 0x00;
inline constexpr std::size_t kHeaderSize = 0x02;
inline constexpr std::size_t kFileType = 0x04;
inline constexpr std::size_t kBlockSizeCode = 0x05;
inline constexpr std::size_t kNumRecords = 0x06;
inline constexpr std::size_t kBlocksInUse = 0x0A;
inline constexpr std::size_t kFileBlocks = 0x0C;
inline constexpr std::size_t kFirstBlock = 0x0E;
inline constexpr std::size_t kLastBlock = 0x10;
inline constexpr std::size_t kModifiedFlags1 = 0x14;
inline constexpr std::size_t kIndexFieldNumber = 0x15;
inline constexpr std::size_t kIndexRoot = 0x1E;
inline constexpr std::size_t kIndexLevels = 0x20;
inline constexpr std::size_t kNumFields = 0x21;
inline constexpr std::size_t kKeyFields = 0x23;
inline constexpr std::size_t kEncryption1 = 0x25;
inline constexpr std::size_t kSortOrder = 0x29;
inline constexpr std::size_t kModifiedFlags2 = 0x2A;
inline constexpr std::size_t kWriteProtected = 0x38;
inline constexpr std::size_t kFileVersion = 0x39;
inline constexpr std::size_t kMaxBlocks = 0x3A;
inline constexpr std::size_t kAuxPasswords = 0x3D;
inline constexpr std::size_t kCryptInfoStart = 0x40;
inline constexpr std::size_t kAutoInc = 0x49;
inline constexpr std::size_t kFirstFreeBlock = 0x4D;
inline constexpr std::size_t kIndexUpdateRequired = 0x4F;
inline constexpr std::size_t kRealHeaderSize = 0x51;
inline constexpr std::size_t kIndexFlags = 0x55;
inline constexpr std::size_t kCommonEnd = 0x58;
inline constexpr std::size_t kEncryption2 = 0x5C;
inline constexpr std::size_t kFieldNumbersOffset = 0x66;
inline constexpr std::size_t kIndexNameOffset = 0x68;
inline constexpr std::size_t kCodePage = 0x6A;
inline constexpr std::size_t kSortNameOffset = 0x6E;
inline constexpr std::size_t kExtensionEnd = 0x78;
}  // namespace offsets

// Index flags (X header 0x55).
inline constexpr std::uint8_t kIndexFlagCase = 0x01;
inline constexpr std::uint8_t kIndexFlagDescending = 0x10;
inline constexpr std::uint8_t kIndexFlagUnique = 0x20;

struct Header {
  std::string label;              // the file's name, for messages
  std::vector<std::uint8_t> raw;  // the whole header (headerSize bytes), kept for writers

  std::uint16_t recordSize = 0;
  std::uint16_t headerSize = 0;
  FileKind kind = FileKind::KeyedData;
  int blockSize = 0;
  std::int32_t numRecords = 0;
  std::uint16_t blocksInUse = 0;
  std::uint16_t fileBlocks = 0;
  std::uint16_t firstBlock = 0;
  std::uint16_t lastBlock = 0;
  std::uint8_t modifiedFlags1 = 0;
  std::uint8_t indexFieldNumber = 0;
  std::uint16_t indexRoot = 0;
  std::uint8_t indexLevels = 0;
  int numFields = 0;
  int keyFields = 0;
  std::uint8_t sortOrder = 0;
  std::uint8_t modifiedFlags2 = 0;
  bool writeProtected = false;
  std::uint8_t fileVersion = 0;
  std::uint16_t maxBlocks = 0;
  std::int32_t autoInc = 0;
  std::uint16_t firstFreeBlock = 0;
  std::uint8_t indexUpdateRequired = 0;
  std::uint8_t indexFlags = 0;
  bool hasExtension = false;
  bool encrypted = false;
  int codePage = 0;  // 0 when the header has none

  // Field descriptors; names only in .DB and X headers (PX/Y names stay empty), converted to
  // Windows-1252.
  std::vector<FieldDef> fields;
  std::vector<std::uint16_t> fieldNumbers;  // .DB and X files of level 4 and up
  std::string tableName;                    // internal name, as stored (not validated)
  std::string sortOrderName;                // empty when the header has none
  std::string indexName;                    // X files: the index's name, converted to Windows-1252

  int Level() const;
  std::uint64_t BlockOffset(std::uint16_t block) const {
    return headerSize + std::uint64_t{block - 1u} * static_cast<std::uint64_t>(blockSize);
  }
  // Records that fit one block.
  int BlockCapacity() const { return (blockSize - 6) / recordSize; }
};

// Bytes of the header to read before parsing: the fixed part, then headerSize (u16 at 0x02).
inline constexpr std::size_t kMinHeaderRead = 0x58;

// Parses and validates a header. `bytes` holds at least the first headerSize bytes of the file
// (or all of it when shorter); `fileSize` is the file's size. FormatError naming `label` when a
// field is out of range, the field list is damaged, or the header does not fit the file;
// PasswordError when the file is encrypted and `refuseEncrypted` is set.
Header ParseHeader(std::span<const std::uint8_t> bytes, std::uint64_t fileSize,
                   const std::string& label, bool refuseEncrypted = true);

// The counters of a header that storing a record changes.
struct HeaderCounts {
  std::int32_t numRecords = 0;
  std::uint16_t blocksInUse = 0;
  std::uint16_t fileBlocks = 0;
  std::uint16_t firstBlock = 0;
  std::uint16_t lastBlock = 0;
  std::uint16_t maxBlocks = 0;
};
HeaderCounts CountsOf(const Header& header);
void SetCounts(Header& header, const HeaderCounts& counts);

// Writes the fixed part of a header (bytes 0 .. 0x57, which hold every counter a write changes)
// from header.raw after setting the fields below from `header`.
void WriteHeaderCounters(File& file, Header& header);
// The same with `counts` in place of the header's own, which stays as it is.
void WriteHeaderCounters(File& file, const Header& header, const HeaderCounts& counts);

// The header size the file claims, for reading the right number of bytes; FormatError when the
// first bytes are too short to say.
std::uint16_t PeekHeaderSize(std::span<const std::uint8_t> bytes, const std::string& label);

}  // namespace paradox
