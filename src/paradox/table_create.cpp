/*
 * Checks a table schema, builds the header of each file of a new, empty family in memory, and then
 * puts the files on disk. NewFamilyFiles works out the record and index entry widths first,
 * because they decide the one block size that the table and its index files share. The .DB header
 * is filled before the indexes, which reuse its encoded field names and its identity numbers.
 * Table::Create touches the folder only once the whole list is ready, so a schema that is refused
 * leaves nothing behind. If a write fails part-way, it removes the files it had made.
 */
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "paradox/codepage.h"
#include "paradox/errors.h"
#include "paradox/header_writer.h"
#include "paradox/new_family.h"
#include "paradox/os_file.h"
#include "paradox/table.h"

namespace paradox {
namespace {

// Bytes of each block that records cannot use: a 2048-byte block has room for 2042 bytes of them.
constexpr std::size_t kBlockHeader = 6;
// Type code of the two-byte "Blk Num" column that ends each secondary index record.
constexpr std::uint8_t kHintType = 0x03;

// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// a plain char can hold for bytes above 127.
std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Marked noreturn so that a function returning a value, such as FitBlockSize, may end in a call to
// it.
[[noreturn]] void Refuse(const std::filesystem::path& db, const std::string& why) {
  throw RefusedError(db.string(), "cannot create the table: " + why);
}

// The lowest table level at which a field type may be used. A type without a case here counts as
// level 3, so a newer type has to be listed or it passes the level check in NewFamilyFiles.
int MinimumLevel(FieldType type) {
  switch (type) {
    case FieldType::Memo:
    case FieldType::Binary:
    case FieldType::FormattedMemo:
    case FieldType::Ole:
    case FieldType::Graphic:
      return 4;
    case FieldType::Long:
    case FieldType::Time:
    case FieldType::Timestamp:
    case FieldType::Logical:
    case FieldType::Autoinc:
    case FieldType::Bcd:
    case FieldType::Bytes:
      return 5;
    default:
      return 3;
  }
}

// Text with a character the code page lacks is refused, not stored altered, since field and index
// names are later looked up by that text.
std::string Encoded(const std::filesystem::path& db, int codePage, const std::string& text) {
  auto converted = Cp1252ToTableText(codePage, text);
  if (!converted)
    Refuse(db, "\"" + text + "\" cannot be written in code page " + std::to_string(codePage));
  return *converted;
}

// Blocks of 2 KiB unless the record needs more: the original engine's default, and the size its
// own tables mostly carry. A keyed table's index blocks must hold at least three entries.
int FitBlockSize(const TableSchema& schema, int recordSize, int widestIndexEntry,
                 const std::filesystem::path& db) {
  const int maxBlock = schema.level >= 5 ? 32 * 1024 : 4 * 1024;
  // An unkeyed table needs room for one record only. A keyed one needs room for three records and
  // for three of its widest index entries: with 2048-byte blocks 2042 bytes are left, so neither
  // may be wider than 680 bytes.
  auto fits = [&](int size) {
    const int room = size - static_cast<int>(kBlockHeader);
    if (schema.keyFields == 0) return recordSize <= room;
    return recordSize * 3 <= room && widestIndexEntry * 3 <= room;
  };
  // A size given by the schema is taken as it is or refused, never enlarged; 0 asks for the
  // smallest size that fits.
  if (schema.blockSize != 0) {
    // The division drops the remainder, so 2500 would give code 2; the modulo test below is what
    // rejects it.
    const int code = schema.blockSize / 1024;
    const bool known = schema.blockSize % 1024 == 0 &&
                       (code == 1 || code == 2 || code == 3 || code == 4 ||
                        (schema.level >= 5 && (code == 8 || code == 16 || code == 32)));
    if (!known)
      Refuse(db,
             "block size " + std::to_string(schema.blockSize) + " is not one the format allows");
    if (!fits(schema.blockSize))
      Refuse(db,
             "the record does not fit blocks of " + std::to_string(schema.blockSize) + " bytes");
    return schema.blockSize;
  }
  // Sizes ascend, so the first fit is the smallest. A keyed record of 700 bytes needs 2100 for
  // three, more than the 2042 of a 2 KiB block, and gets 3072.
  for (const int size : {2048, 3072, 4096, 8192, 16384, 32768}) {
    if (size > maxBlock) break;
    if (fits(size)) return size;
  }
  Refuse(db,
         "the record of " + std::to_string(recordSize) + " bytes is too wide for any block size");
}

// A single-field, case-sensitive index named after its field lives in .Xnn/.Ynn (nn = the field's
// number in hex); every other index in .XGn/.YGn.
bool GroupIndex(const TableSchema& schema, const IndexDef& index) {
  // Reads fields[0] and uses it as a subscript, so the index's field list must already have been
  // checked as non-empty and in range, as NewFamilyFiles does.
  return !(index.fields.size() == 1 && !index.caseInsensitive &&
           Lower(index.name) ==
               Lower(schema.fields[static_cast<std::size_t>(index.fields[0])].name));
}

// The tenth field (number 9 here) gives ".X0A", and group number 10 gives ".XGA". With upper false
// the hex digits become lower case too, as in ".x0a".
std::string IndexExtension(const IndexDef& index, bool group, int groupNumber, char letter,
                           bool upper) {
  char buffer[8];
  if (group) {
    std::snprintf(buffer, sizeof buffer, ".%cG%X", letter, static_cast<unsigned>(groupNumber));
  } else {
    std::snprintf(buffer, sizeof buffer, ".%c%02X", letter,
                  static_cast<unsigned>(index.fields[0] + 1));
  }
  std::string ext = buffer;
  return upper ? ext : Lower(ext);
}

}  // namespace

// Returns the files in the order they are to be created: .DB, .PX, each X/Y pair, .MB. Throws
// RefusedError for a schema the format cannot hold, and writes nothing itself.
std::vector<NewFile> NewFamilyFiles(const std::filesystem::path& folder, std::string_view fileName,
                                    const TableSchema& schema) {
  const std::filesystem::path dbPath = folder / std::string(fileName);
  const std::uint8_t version = FileVersionForLevel(schema.level);
  if (version == 0)
    Refuse(dbPath, "level " + std::to_string(schema.level) + " is not one of 3, 4, 5, 7");
  const std::size_t n = schema.fields.size();
  if (n == 0 || n > 255) Refuse(dbPath, "a table has 1 to 255 fields");
  if (schema.keyFields < 0 || static_cast<std::size_t>(schema.keyFields) > n ||
      schema.keyFields > 16) {
    Refuse(dbPath, "the primary key must be the first 0 to 16 fields");
  }
  std::uint8_t sortByte = 0;
  if (!SortOrderByte(schema.sortOrder, sortByte))
    Refuse(dbPath, "unknown sort order \"" + schema.sortOrder + "\"");
  if (schema.codePage <= 0 || schema.codePage > 0xFFFF) Refuse(dbPath, "invalid code page");

  std::set<std::string> seen;
  int recordSize = 0;
  bool hasBlob = false;
  for (std::size_t i = 0; i < n; ++i) {
    const FieldDef& field = schema.fields[i];
    if (field.name.empty() || field.name.size() > 25)
      Refuse(dbPath, "field names have 1 to 25 characters: \"" + field.name + "\"");
    // insert reports false for a name already in the set; names are lowered first, so "Name" and
    // "NAME" clash.
    if (!seen.insert(Lower(field.name)).second)
      Refuse(dbPath, "field \"" + field.name + "\" appears twice");
    if (!FieldSizeValid(field.type, field.size, true))
      Refuse(dbPath,
             "field \"" + field.name + "\" has an invalid size " + std::to_string(field.size));
    if (MinimumLevel(field.type) > schema.level) {
      Refuse(dbPath,
             "field \"" + field.name + "\" of type " + std::string(FieldTypeName(field.type)) +
                 " needs a table level of at least " + std::to_string(MinimumLevel(field.type)));
    }
    if (IsBlob(field.type)) {
      hasBlob = true;
      if (static_cast<int>(i) < schema.keyFields)
        Refuse(dbPath, "BLOB field \"" + field.name + "\" cannot be a key field");
    }
    recordSize += RecordWidth(field);
  }
  // Each secondary index entry carries the primary key to identify its record, which an unkeyed
  // table cannot supply.
  if (schema.keyFields == 0 && !schema.indexes.empty())
    Refuse(dbPath, "secondary indexes need a primary key");

  int keyWidth = 0;
  for (int i = 0; i < schema.keyFields; ++i)
    keyWidth += RecordWidth(schema.fields[static_cast<std::size_t>(i)]);
  // A primary index entry is the key plus 6 bytes, the same 6 that indexSpec is given for the .PX
  // below.
  int widestIndexEntry = keyWidth + 6;
  std::set<std::string> indexNames;
  for (const IndexDef& index : schema.indexes) {
    if (index.name.empty() || index.name.size() > 25 ||
        !indexNames.insert(Lower(index.name)).second) {
      Refuse(dbPath, "index names are unique and have 1 to 25 characters: \"" + index.name + "\"");
    }
    if (index.fields.empty() || index.fields.size() > 16)
      Refuse(dbPath, "index \"" + index.name + "\" needs 1 to 16 fields");
    if ((index.descending || index.unique) && schema.level < 7) {
      Refuse(dbPath, "descending and unique index \"" + index.name + "\" need level 7");
    }
    // An X record holds the indexed fields, the primary key and 2 bytes; a Y entry holds the same
    // fields and 6 bytes. With a 4-byte key and a 10-byte indexed field, X takes 16, Y 20 and the
    // .PX 10, so the widest is 20. These sums must stay in step with the widths indexSpec
    // computes.
    int width = keyWidth + 2;
    for (const int f : index.fields) {
      // Later steps use these numbers as subscripts without testing them again.
      if (f < 0 || static_cast<std::size_t>(f) >= n)
        Refuse(dbPath, "index \"" + index.name + "\" names a field the table lacks");
      if (IsBlob(schema.fields[static_cast<std::size_t>(f)].type))
        Refuse(dbPath, "index \"" + index.name + "\" cannot hold a BLOB field");
      width += RecordWidth(schema.fields[static_cast<std::size_t>(f)]);
    }
    widestIndexEntry = std::max({widestIndexEntry, width, width - 2 + 6});
  }
  // Must come before the header is filled, where the size is cast to 16 bits and a larger one
  // would be cut.
  if (recordSize > 0xFFFF) Refuse(dbPath, "the record is too wide");
  const int blockSize = FitBlockSize(schema, recordSize, widestIndexEntry, dbPath);
  const auto blockCode = static_cast<std::uint8_t>(blockSize / 1024);
  const auto now =
      static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());

  const std::string stem = std::filesystem::path(std::string(fileName)).stem().string();
  const std::string dbExt = std::filesystem::path(std::string(fileName)).extension().string();
  // One upper-case letter in the extension is enough: "Orders.DB" and "Orders.Db" both get
  // "Orders.PX", while "ORDERS.db" gets "ORDERS.px". The stem keeps its case.
  const bool upper = std::any_of(dbExt.begin(), dbExt.end(), [](char c) {
    return std::isupper(static_cast<unsigned char>(c));
  });
  auto famName = [&](const std::string& ext) { return stem + (upper ? ext : Lower(ext)); };

  std::vector<NewFile> files;
  const bool keyed = schema.keyFields > 0;
  const std::uint8_t tableVersion = 1;  // 0x2E, repeated in every secondary index
  const std::uint8_t indexVersion = 1;  // PX 0x2C, repeated in every secondary index at 0x2F
  const std::uint16_t dbId = 1;

  HeaderSpec db;
  db.kind = HeaderKind::Data;
  db.fileType = keyed ? 0 : 2;
  db.fileVersion = version;
  db.blockCode = blockCode;
  db.recordSize = static_cast<std::uint16_t>(recordSize);
  for (std::size_t i = 0; i < n; ++i) {
    const FieldDef& field = schema.fields[i];
    db.descriptors.emplace_back(static_cast<std::uint8_t>(field.type),
                                static_cast<std::uint8_t>(field.size));
    db.names.push_back(Encoded(dbPath, schema.codePage, field.name));
    db.fieldNumbers.push_back(static_cast<std::uint16_t>(i + 1));
  }
  db.keyFields = static_cast<std::uint16_t>(schema.keyFields);
  db.fileId = dbId;
  db.sortByte = sortByte;
  db.sortName = schema.sortOrder;
  db.codePage = static_cast<std::uint16_t>(schema.codePage);
  db.internalName = Encoded(dbPath, schema.codePage, std::string(fileName));
  db.byte2D = keyed ? 2 : 0;
  db.byte2E = tableVersion;
  db.updateTime = now;
  files.push_back({std::string(fileName), BuildHeader(db)});

  // Fills what the .PX, X and Y headers have in common. extraWidth is the part of an entry beyond
  // its fields: 6 for .PX and Y, 2 for X. The X file then overrides several of these values,
  // because it is laid out as a data file.
  auto indexSpec = [&](std::uint8_t type, const std::vector<int>& fields, int extraWidth) {
    HeaderSpec layout;
    layout.kind = HeaderKind::Index;
    layout.fileType = type;
    layout.fileVersion = version;
    layout.blockCode = blockCode;
    int width = extraWidth;
    for (const int f : fields) {
      const FieldDef& field = schema.fields[static_cast<std::size_t>(f)];
      layout.descriptors.emplace_back(static_cast<std::uint8_t>(field.type),
                                      static_cast<std::uint8_t>(field.size));
      width += RecordWidth(field);
    }
    // The cast loses nothing: FitBlockSize has made sure that three entries fit one block of at
    // most 32 KiB.
    layout.recordSize = static_cast<std::uint16_t>(width);
    layout.sortByte = sortByte;
    layout.codePage = static_cast<std::uint16_t>(schema.codePage);
    layout.byte2C = indexVersion;
    layout.autoInc = 1;
    return layout;
  };

  std::vector<int> keyList;
  for (int i = 0; i < schema.keyFields; ++i) keyList.push_back(i);
  if (keyed) {
    HeaderSpec px = indexSpec(1, keyList, 6);
    px.fileId = dbId + 1;
    px.internalName = famName(".PX");
    files.push_back({famName(".PX"), BuildHeader(px)});
  }

  int groupNumber = 0;
  // Identity numbers run on through the family: .DB 1, .PX 2, the first index's X 3 and Y 4, the
  // next pair 5 and 6.
  std::uint16_t nextId = dbId + 2;
  for (const IndexDef& index : schema.indexes) {
    const bool group = GroupIndex(schema, index);
    // The group number must stay one hex digit, 0 to F, so 16 group indexes are the limit. Indexes
    // named after their single field use no group number and do not count.
    if (group && groupNumber > 15) Refuse(dbPath, "too many composite or named indexes");
    const std::string xExt = IndexExtension(index, group, groupNumber, 'X', upper);
    const std::string yExt = IndexExtension(index, group, groupNumber, 'Y', upper);
    if (group) ++groupNumber;

    std::vector<int> xFields = index.fields;
    // The whole key is appended even when an indexed field belongs to it; that field then appears
    // twice, as the width check above counted it.
    xFields.insert(xFields.end(), keyList.begin(), keyList.end());
    HeaderSpec x = indexSpec(0, xFields, 2);
    x.kind = HeaderKind::Data;
    // Whether the index is maintained shows only in the X file's type; the Y file's type depends
    // on the group alone.
    x.fileType = index.maintained ? (group ? 8 : 5) : (group ? 6 : 3);
    // Its 2 bytes are already in recordSize through extraWidth, so the width is not raised here.
    x.descriptors.emplace_back(kHintType, 2);
    for (const int f : xFields) x.names.push_back(db.names[static_cast<std::size_t>(f)]);
    x.names.push_back("Blk Num");
    // The indexed fields by their place in the table's field list, as the original engine lists
    // them (in a table made here places and the .DB's field numbers are the same).
    for (const int f : index.fields) x.fieldNumbers.push_back(static_cast<std::uint16_t>(f + 1));
    // Runs one past the key fields to number the "Blk Num" column as well. An index on the table's
    // fifth field with a one-field key lists 5, 2, 3.
    for (std::size_t i = 0; i <= keyList.size(); ++i) {
      x.fieldNumbers.push_back(static_cast<std::uint16_t>(index.fields.size() + 1 + i));
    }
    // Every column except "Blk Num" is part of the X file's own key.
    x.keyFields = static_cast<std::uint16_t>(xFields.size());
    x.firstIndexField = static_cast<std::uint8_t>(index.fields[0] + 1);
    x.fileId = nextId;
    x.sortName = schema.sortOrder;
    x.internalName = famName(xExt);
    // An index outside the groups has the name of its field, so no separate name is stored for it.
    if (group) x.indexName = Encoded(dbPath, schema.codePage, index.name);
    x.byte2C = 0xFF;
    x.byte2E = tableVersion;
    x.byte2F = indexVersion;
    // The flags add up: a unique index that ignores letter case gets 0x21.
    x.byte55 = static_cast<std::uint8_t>((index.caseInsensitive ? 0x01 : 0) |
                                         (index.descending ? 0x10 : 0) | (index.unique ? 0x20 : 0));
    x.autoInc = 0;
    x.updateTime = now;
    files.push_back({famName(xExt), BuildHeader(x)});

    HeaderSpec y = indexSpec(group ? 7 : 4, xFields, 6);
    y.fileId = static_cast<std::uint16_t>(nextId + 1);
    y.internalName = famName(yExt);
    files.push_back({famName(yExt), BuildHeader(y)});
    nextId = static_cast<std::uint16_t>(nextId + 2);
  }

  if (hasBlob) {
    // An empty BLOB file is its 4 KiB header block alone, with the allocation constants every
    // original-engine file carries.
    std::vector<std::uint8_t> mb(4096, 0);
    const std::uint8_t start[] = {0x00, 0x01, 0x00, 0x01, 0x00, 0x82, 0x73, 0x02, 0x00, 0x29, 0x00,
                                  0x00, 0x10, 0x00, 0x10, 0x00, 0x10, 0x40, 0x00, 0x00, 0x08};
    std::copy(std::begin(start), std::end(start), mb.begin());
    mb[0x29] = 0xA1;
    mb[0x2A] = 0x02;
    files.push_back({famName(".MB"), mb});
  }

  return files;
}

void Table::Create(const std::filesystem::path& folder, std::string_view fileName,
                   const TableSchema& schema) {
  const std::vector<NewFile> files = NewFamilyFiles(folder, fileName, schema);
  const std::string stem = std::filesystem::path(std::string(fileName)).stem().string();
  const std::filesystem::path dbPath = folder / std::string(fileName);
  // Refuse before creating anything when any file of the family exists in any letter case.
  std::set<std::string> wanted;
  for (const auto& file : files) wanted.insert(Lower(file.name));
  std::error_code ec;
  // The error_code form does not throw, so a folder that cannot be examined is reported here as
  // missing too.
  if (!std::filesystem::is_directory(folder, ec)) {
    throw FileError(
        messages::Say(messages::Id::EngineFolderMissing, {{"folder", folder.string()}}));
  }
  const std::string lowerStem = Lower(stem);
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    const std::string name = Lower(entry.path().filename().string());
    const std::string entryStem = Lower(entry.path().stem().string());
    // Files with the same stem also count when this schema would not make them: a leftover
    // "orders.px" blocks an unkeyed "orders.db", which would otherwise appear to own it.
    if (wanted.count(name) != 0 ||
        (entryStem == lowerStem && (name.ends_with(".db") || name.ends_with(".px") ||
                                    name.ends_with(".mb") || name.ends_with(".val")))) {
      throw RefusedError(dbPath.string(), "cannot create the table: " +
                                              entry.path().filename().string() + " already exists");
    }
  }

  std::vector<std::filesystem::path> created;
  try {
    for (const auto& file : files) {
      const std::filesystem::path path = folder / file.name;
      auto handle = OpenFile(path, OpenMode::CreateNew, ShareMode::Sole);
      // Recorded only after the open has succeeded, so the cleanup below never removes a file this
      // call did not create.
      created.push_back(path);
      handle->WriteAt(0, file.bytes);
      handle->Sync();
    }
    // Syncing the files secures their contents; the folder is synced as well so that their new
    // names last.
    SyncDirectory(folder);
  } catch (...) {
    // A half-made family would block the next attempt and look like a damaged table.
    for (const auto& path : created) std::filesystem::remove(path, ec);
    // The removals report through ec instead of throwing, so the caller gets the original failure.
    // The handle of the file being written is already closed by the time they run.
    throw;
  }
}

}  // namespace paradox
