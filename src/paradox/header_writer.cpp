/*
 * Turns a HeaderSpec into the finished header bytes of a new table or index file, and maps table
 * levels and sort-order names to the bytes stored for them. The variable-length part is built
 * first in its own buffer, because the header's total size and the name offsets follow from its
 * length. Only then is the zeroed header allocated, the tail copied in and the fixed fields
 * written over the front. Nothing here touches a file or keeps state between calls.
 */
#include "paradox/header_writer.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

#include "paradox/byte_order.h"
#include "paradox/header.h"

namespace paradox {
namespace {

constexpr std::size_t kHeaderUnit = 0x800;

struct SortOrder {
  std::string_view name;
  std::uint8_t byte;
};

// Driver names and their header bytes as the original engine pairs them.
constexpr std::array<SortOrder, 17> kSortOrders{{
    {"ascii", 0x00},
    {"intl", 0xB7},
    {"intl850", 0x54},
    {"nordan", 0x82},
    {"nordan40", 0xE6},
    {"swedfin", 0xF0},
    {"SPANISH", 0x16},
    {"ANSIINTL", 0x62},
    {"ANSII850", 0x11},
    {"ANSISPAN", 0x5D},
    {"ANSISWFN", 0x69},
    {"ANSINOR4", 0x4E},
    {"DBWINUS0", 0x4C},
    {"DBWINWE0", 0x40},
    {"DBWINES0", 0x3C},
    {"BLLT1PT0", 0x33},
    {"DB850PT0", 0xF7},
}};

// The casts matter: std::tolower is undefined for a negative char, which a name with bytes above
// 0x7F can contain.
bool SameLetters(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

// Level 3 gives 0x04, below the threshold of 5 at which BuildHeader adds the extension block,
// field numbers and sort name. Level 6 falls to the default, like any other unlisted level.
std::uint8_t FileVersionForLevel(int level) {
  switch (level) {
    case 3:
      return 0x04;
    case 4:
      return 0x09;
    case 5:
      return 0x0B;
    case 7:
      return 0x0C;
    default:
      return 0;
  }
}

// `byte` is written only on a match, so the caller must test the result before using it.
bool SortOrderByte(const std::string& name, std::uint8_t& byte) {
  for (const auto& order : kSortOrders) {
    if (SameLetters(order.name, name)) {
      byte = order.byte;
      return true;
    }
  }
  return false;
}

std::vector<std::uint8_t> BuildHeader(const HeaderSpec& layout) {
  const bool data = layout.kind == HeaderKind::Data;
  const bool extension = data && layout.fileVersion >= 5;
  const std::size_t nameArea = layout.fileVersion >= 0x0C ? 261 : 79;
  const std::size_t n = layout.descriptors.size();

  // Offsets into the file are `start` plus the tail's size at that moment, so the order of the
  // appends below is the file layout.
  std::vector<std::uint8_t> tail;  // everything from the field descriptors on
  for (const auto& [type, size] : layout.descriptors) {
    tail.push_back(type);
    tail.push_back(size);
  }
  tail.insert(tail.end(), 4, 0);                // the saved table-name pointer
  if (data) tail.insert(tail.end(), 4 * n, 0);  // saved field-name pointers
  std::vector<std::uint8_t> internal(nameArea, 0);
  // Copying at most nameArea - 1 bytes keeps a terminating zero: a longer name is cut to 260 bytes
  // in the 261-byte area, or to 78 in the 79-byte one.
  std::copy_n(layout.internalName.begin(), std::min(layout.internalName.size(), nameArea - 1),
              internal.begin());
  tail.insert(tail.end(), internal.begin(), internal.end());
  const std::size_t start = extension ? offsets::kExtensionEnd : offsets::kCommonEnd;
  std::size_t fieldNumbersAt = 0, sortNameAt = 0, indexNameAt = 0;
  if (data) {
    for (const auto& name : layout.names) {
      tail.insert(tail.end(), name.begin(), name.end());
      tail.push_back(0);
    }
    // Level 3 headers end with the names; later levels add the field numbers and the sort name.
    if (layout.fileVersion >= 5) {
      fieldNumbersAt = start + tail.size();
      for (const std::uint16_t number : layout.fieldNumbers) {
        // Low byte first: 0x0102 is stored as 02 01.
        tail.push_back(static_cast<std::uint8_t>(number));
        tail.push_back(static_cast<std::uint8_t>(number >> 8));
      }
      sortNameAt = start + tail.size();
      tail.insert(tail.end(), layout.sortName.begin(), layout.sortName.end());
      tail.push_back(0);
      if (!layout.indexName.empty()) {
        indexNameAt = start + tail.size();
        tail.insert(tail.end(), layout.indexName.begin(), layout.indexName.end());
        tail.push_back(0);
      }
    }
  }
  // Taken before padding. CheckHeaderFields expects this value to be the end of the last name, so
  // nothing may follow the names in the tail.
  const std::size_t realSize = start + tail.size();
  std::size_t headerSize = realSize;
  if (layout.fileVersion >= 5 || !data) {
    // Rounds up to whole units: 359 becomes 2048, 2048 stays, 2049 becomes 4096. A level 3 data
    // header skips this and ends right at its last name.
    headerSize = (realSize + kHeaderUnit - 1) / kHeaderUnit * kHeaderUnit;
  }

  // Fields not set below stay zero, among them the record count, the block counters and the index
  // root, which describes a file without blocks.
  std::vector<std::uint8_t> h(headerSize, 0);
  std::copy(tail.begin(), tail.end(), h.begin() + static_cast<std::ptrdiff_t>(start));
  PutU16(&h[offsets::kRecordSize], layout.recordSize);
  PutU16(&h[offsets::kHeaderSize], static_cast<std::uint16_t>(headerSize));
  h[offsets::kFileType] = layout.fileType;
  h[offsets::kBlockSizeCode] = layout.blockCode;
  PutU16(&h[0x12], layout.fileId);
  h[offsets::kIndexFieldNumber] = layout.firstIndexField;
  h[offsets::kIndexLevels] = 0;
  PutU16(&h[offsets::kNumFields], static_cast<std::uint16_t>(n));
  PutU16(&h[offsets::kKeyFields], layout.keyFields);
  if (extension) PutU32(&h[offsets::kEncryption1], 0xFF00FF00u);
  h[offsets::kSortOrder] = layout.sortByte;
  h[0x2C] = layout.byte2C;
  h[0x2D] = layout.byte2D;
  h[0x2E] = layout.byte2E;
  h[0x2F] = layout.byte2F;
  h[offsets::kFileVersion] = layout.fileVersion;
  if (data) {
    h[0x3E] = 0x1F;
    h[0x3F] = 0x0F;
  }
  PutU32(&h[offsets::kAutoInc], layout.autoInc);
  if (layout.fileVersion >= 5)
    PutU16(&h[offsets::kRealHeaderSize], static_cast<std::uint16_t>(realSize));
  h[offsets::kIndexFlags] = layout.byte55;
  if (extension) {
    h[0x56] = 0x20;
    PutU16(&h[0x58], static_cast<std::uint16_t>(0x0100 + layout.fileVersion));
    PutU16(&h[0x5A], static_cast<std::uint16_t>(0x0100 + layout.fileVersion));
    PutU32(&h[0x60], layout.updateTime);
    PutU16(&h[0x64], static_cast<std::uint16_t>(n + 1));
    // Stored offsets count from 0x58, although the tail starts at 0x78 here: field numbers at byte
    // 401 are stored as 401 - 88 = 313.
    PutU16(&h[offsets::kFieldNumbersOffset],
           static_cast<std::uint16_t>(fieldNumbersAt - offsets::kCommonEnd));
    // Zero means no index name, which is what CheckHeaderFields expects outside an index file.
    if (indexNameAt != 0)
      PutU16(&h[offsets::kIndexNameOffset],
             static_cast<std::uint16_t>(indexNameAt - offsets::kCommonEnd));
    PutU16(&h[offsets::kCodePage], layout.codePage);
    h[0x6C] = 1;
    h[0x6D] = 1;
    PutU16(&h[offsets::kSortNameOffset],
           static_cast<std::uint16_t>(sortNameAt - offsets::kCommonEnd));
    // Types 0 and 2 are the keyed and unkeyed .DB files; secondary-index data leaves these bytes
    // zero.
    if (layout.fileType == 0 || layout.fileType == 2) PutU16(&h[0x70], 1);
  }
  return h;
}

}  // namespace paradox
