#include "paradox/header.h"

#include <algorithm>
#include <array>

#include "paradox/byte_order.h"
#include "paradox/codepage.h"
#include "paradox/errors.h"
#include "paradox/os_file.h"

namespace paradox {

bool IsDataKind(FileKind kind) {
  return kind == FileKind::KeyedData || kind == FileKind::UnkeyedData;
}
bool IsXKind(FileKind kind) {
  return kind == FileKind::SecondaryData || kind == FileKind::SecondaryDataMaintained ||
         kind == FileKind::CompositeData || kind == FileKind::CompositeDataMaintained;
}
bool IsTreeKind(FileKind kind) {
  return kind == FileKind::PrimaryIndex || kind == FileKind::SecondaryTree ||
         kind == FileKind::CompositeTree;
}

int Header::Level() const {
  if (fileVersion <= 4) return 3;
  if (fileVersion <= 9) return 4;
  if (fileVersion <= 11) return 5;
  return 7;
}

namespace {

[[noreturn]] void Damaged(const std::string& label, const std::string& what) {
  throw FormatError(label, "damaged header: " + what);
}

bool KnownFieldType(std::uint8_t code) {
  switch (code) {
    case 0x01:
    case 0x02:
    case 0x03:
    case 0x04:
    case 0x05:
    case 0x06:
    case 0x09:
    case 0x0C:
    case 0x0D:
    case 0x0E:
    case 0x0F:
    case 0x10:
    case 0x14:
    case 0x15:
    case 0x16:
    case 0x17:
    case 0x18:
      return true;
    default:
      return false;
  }
}

// A NUL-terminated string starting at `pos` that must end inside the header.
std::string ReadCString(std::span<const std::uint8_t> header, std::size_t pos,
                        const std::string& label, const char* what) {
  if (pos >= header.size()) Damaged(label, std::string(what) + " lies outside the header");
  const auto begin = header.begin() + static_cast<std::ptrdiff_t>(pos);
  const auto end = std::find(begin, header.end(), std::uint8_t{0});
  if (end == header.end()) Damaged(label, std::string(what) + " is not terminated");
  return std::string(begin, end);
}

}  // namespace

std::uint16_t PeekHeaderSize(std::span<const std::uint8_t> bytes, const std::string& label) {
  if (bytes.size() < kMinHeaderRead) {
    Damaged(label, "file of " + std::to_string(bytes.size()) + " bytes is shorter than a header");
  }
  return GetU16(bytes.data() + offsets::kHeaderSize);
}

Header ParseHeader(std::span<const std::uint8_t> bytes, std::uint64_t fileSize,
                   const std::string& label, bool refuseEncrypted) {
  using namespace offsets;
  Header h;
  h.label = label;
  const std::uint8_t* p = bytes.data();
  h.headerSize = PeekHeaderSize(bytes, label);
  if (h.headerSize < kCommonEnd) Damaged(label, "header size " + std::to_string(h.headerSize));
  if (h.headerSize > fileSize || h.headerSize > bytes.size()) {
    Damaged(label, "header size " + std::to_string(h.headerSize) + " exceeds the file (" +
                       std::to_string(fileSize) + " bytes)");
  }
  const auto header = bytes.first(h.headerSize);
  h.raw.assign(header.begin(), header.end());

  h.recordSize = GetU16(p + kRecordSize);
  const std::uint8_t type = p[kFileType];
  if (type > 8) Damaged(label, "file type " + std::to_string(type));
  h.kind = static_cast<FileKind>(type);
  const std::uint8_t code = p[kBlockSizeCode];
  if (code != 1 && code != 2 && code != 3 && code != 4 && code != 8 && code != 16 && code != 32) {
    Damaged(label, "block size code " + std::to_string(code));
  }
  h.blockSize = code * 1024;
  h.fileVersion = p[kFileVersion];
  if (h.fileVersion < 3 || h.fileVersion > 12) {
    Damaged(label, "file version " + std::to_string(h.fileVersion));
  }
  h.numRecords = GetS32(p + kNumRecords);
  h.blocksInUse = GetU16(p + kBlocksInUse);
  h.fileBlocks = GetU16(p + kFileBlocks);
  h.firstBlock = GetU16(p + kFirstBlock);
  h.lastBlock = GetU16(p + kLastBlock);
  h.modifiedFlags1 = p[kModifiedFlags1];
  h.indexFieldNumber = p[kIndexFieldNumber];
  h.indexRoot = GetU16(p + kIndexRoot);
  h.indexLevels = p[kIndexLevels];
  h.numFields = GetS16(p + kNumFields);
  h.keyFields = GetS16(p + kKeyFields);
  h.sortOrder = p[kSortOrder];
  h.modifiedFlags2 = p[kModifiedFlags2];
  h.writeProtected = p[kWriteProtected] != 0;
  h.maxBlocks = GetU16(p + kMaxBlocks);
  h.autoInc = GetS32(p + kAutoInc);
  h.firstFreeBlock = GetU16(p + kFirstFreeBlock);
  h.indexUpdateRequired = p[kIndexUpdateRequired];
  h.indexFlags = p[kIndexFlags];
  h.hasExtension = h.fileVersion >= 5 && !IsTreeKind(h.kind);
  if (h.hasExtension && h.headerSize < kExtensionEnd) {
    Damaged(label, "header size " + std::to_string(h.headerSize) + " is too small");
  }

  // Encryption first: the rest of an encrypted header may hold a password area we do not parse.
  const std::uint32_t key = h.hasExtension ? GetU32(p + kEncryption2) : GetU32(p + kEncryption1);
  h.encrypted = key != 0 || p[kAuxPasswords] != 0 || GetU32(p + kCryptInfoStart) != 0;
  if (h.encrypted && refuseEncrypted) {
    throw PasswordError(label, "the table is password-protected");
  }

  if (h.numRecords < 0) Damaged(label, "record count " + std::to_string(h.numRecords));
  if (h.numFields < 1 || h.numFields > 255) {
    Damaged(label, "field count " + std::to_string(h.numFields));
  }
  if (h.keyFields < 0 || h.keyFields > h.numFields) {
    Damaged(label, "key field count " + std::to_string(h.keyFields));
  }
  if (h.kind == FileKind::KeyedData && h.keyFields == 0) Damaged(label, "keyed table without key");
  if (h.kind == FileKind::UnkeyedData && h.keyFields != 0) {
    Damaged(label, "unkeyed table with key fields");
  }
  if (h.fileBlocks > 0) {
    // The last block may be cut short (the original engine writes such files), but it must start
    // inside the file.
    if (h.BlockOffset(h.fileBlocks) >= fileSize) {
      Damaged(label, std::to_string(h.fileBlocks) + " blocks do not fit a file of " +
                         std::to_string(fileSize) + " bytes");
    }
  }
  if (h.firstBlock > h.fileBlocks || h.lastBlock > h.fileBlocks) {
    Damaged(label, "first or last block outside the file");
  }
  if (h.blocksInUse > h.fileBlocks) Damaged(label, "more blocks in use than in the file");
  if (h.numRecords > 0 && h.firstBlock == 0) Damaged(label, "records but no first block");
  if (IsTreeKind(h.kind) && h.numRecords > 0) {
    if (h.indexRoot == 0 || h.indexRoot > h.fileBlocks) {
      Damaged(label, "index root block " + std::to_string(h.indexRoot));
    }
    if (h.indexLevels == 0) Damaged(label, "index of no levels");
  }

  // Field descriptors.
  const std::size_t n = static_cast<std::size_t>(h.numFields);
  std::size_t pos = h.hasExtension ? kExtensionEnd : kCommonEnd;
  if (pos + 2 * n + 4 > h.headerSize) Damaged(label, "field list does not fit the header");
  int width = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t t = header[pos + 2 * i];
    const std::uint8_t size = header[pos + 2 * i + 1];
    if (!KnownFieldType(t)) {
      Damaged(label, "field " + std::to_string(i + 1) + " has unknown type " + std::to_string(t));
    }
    FieldDef f;
    f.type = static_cast<FieldType>(t);
    f.size = size;
    if (!FieldSizeValid(f.type, f.size, false)) {
      Damaged(label, "field " + std::to_string(i + 1) + " has size " + std::to_string(size));
    }
    width += RecordWidth(f);
    h.fields.push_back(f);
  }
  const int expected = IsTreeKind(h.kind) ? width + 6 : width;
  if (h.recordSize != expected) {
    Damaged(label, "record size " + std::to_string(h.recordSize) + " disagrees with the fields (" +
                       std::to_string(expected) + ")");
  }
  if (h.recordSize > h.blockSize - 6) {
    Damaged(label, "record of " + std::to_string(h.recordSize) + " bytes exceeds a block");
  }
  pos += 2 * n + 4;  // descriptors and the saved table-name pointer

  const std::size_t nameArea = h.fileVersion >= 12 ? 261 : 79;
  if (IsTreeKind(h.kind)) {
    if (pos < h.headerSize) {
      const std::size_t len = std::min(nameArea, h.headerSize - pos);
      auto area = header.subspan(pos, len);
      h.tableName.assign(area.begin(), std::find(area.begin(), area.end(), std::uint8_t{0}));
    }
    return h;
  }

  if (h.hasExtension) h.codePage = GetU16(p + kCodePage);
  pos += 4 * n;  // saved field-name pointers
  if (pos + nameArea > h.headerSize) Damaged(label, "table name does not fit the header");
  {
    auto area = header.subspan(pos, nameArea);
    h.tableName.assign(area.begin(), std::find(area.begin(), area.end(), std::uint8_t{0}));
  }
  pos += nameArea;
  for (std::size_t i = 0; i < n; ++i) {
    std::string name = ReadCString(header, pos, label, "a field name");
    pos += name.size() + 1;
    h.fields[i].name = std::move(name);  // converted once the code page is known
  }

  if (h.hasExtension) {
    const std::size_t numbersAt = kCommonEnd + GetU16(p + kFieldNumbersOffset);
    if (numbersAt + 2 * n > h.headerSize) Damaged(label, "field numbers lie outside the header");
    for (std::size_t i = 0; i < n; ++i) h.fieldNumbers.push_back(GetU16(p + numbersAt + 2 * i));
    const std::uint16_t sortAt = GetU16(p + kSortNameOffset);
    if (sortAt != 0)
      h.sortOrderName = ReadCString(header, kCommonEnd + sortAt, label, "sort order name");
    if (IsXKind(h.kind)) {
      const std::uint16_t nameAt = GetU16(p + kIndexNameOffset);
      if (nameAt != 0) h.indexName = ReadCString(header, kCommonEnd + nameAt, label, "index name");
    }
  }
  // A header without a code page names its language driver last, which may imply one.
  const int textCodePage = TextCodePage(h.codePage, h.sortOrderName);
  for (auto& field : h.fields) field.name = TableTextToCp1252(textCodePage, field.name);
  h.indexName = TableTextToCp1252(textCodePage, h.indexName);
  return h;
}

HeaderCounts CountsOf(const Header& header) {
  return {header.numRecords, header.blocksInUse, header.fileBlocks,
          header.firstBlock, header.lastBlock,   header.maxBlocks};
}

void SetCounts(Header& header, const HeaderCounts& counts) {
  header.numRecords = counts.numRecords;
  header.blocksInUse = counts.blocksInUse;
  header.fileBlocks = counts.fileBlocks;
  header.firstBlock = counts.firstBlock;
  header.lastBlock = counts.lastBlock;
  header.maxBlocks = counts.maxBlocks;
}

namespace {

void PutCounters(std::uint8_t* p, const Header& header, const HeaderCounts& counts) {
  PutU32(p + offsets::kNumRecords, static_cast<std::uint32_t>(counts.numRecords));
  PutU16(p + offsets::kBlocksInUse, counts.blocksInUse);
  PutU16(p + offsets::kFileBlocks, counts.fileBlocks);
  PutU16(p + offsets::kFirstBlock, counts.firstBlock);
  PutU16(p + offsets::kLastBlock, counts.lastBlock);
  PutU16(p + offsets::kIndexRoot, header.indexRoot);
  p[offsets::kIndexLevels] = header.indexLevels;
  PutU16(p + offsets::kMaxBlocks, counts.maxBlocks);
  PutU32(p + offsets::kAutoInc, static_cast<std::uint32_t>(header.autoInc));
}

}  // namespace

void WriteHeaderCounters(File& file, Header& header) {
  PutCounters(header.raw.data(), header, CountsOf(header));
  file.WriteAt(0, std::span<const std::uint8_t>(header.raw).first(offsets::kCommonEnd));
}

void WriteHeaderCounters(File& file, const Header& header, const HeaderCounts& counts) {
  std::array<std::uint8_t, offsets::kCommonEnd> fixed{};
  std::copy_n(header.raw.begin(), fixed.size(), fixed.begin());
  PutCounters(fixed.data(), header, counts);
  file.WriteAt(0, fixed);
}

}  // namespace paradox
