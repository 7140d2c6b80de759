#include "paradox/header_check.h"

#include <algorithm>
#include <cstdio>

#include "paradox/byte_order.h"
#include "paradox/header_writer.h"

namespace paradox {
namespace {

// The unit the original engine sizes every header of level 4 and later in.
constexpr std::size_t kHeaderUnit = 0x800;
// Bytes 0x25–0x28 of a .DB or X file of level 4 and later: its password key lives at 0x5C.
constexpr std::uint32_t kExtensionEncryption1 = 0xFF00FF00u;

std::string Hex(unsigned value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*X", digits, value);
  return text;
}

std::string At(std::size_t offset) { return "0x" + Hex(static_cast<unsigned>(offset), 2); }

struct Fields {
  const Header& h;
  std::vector<std::string>& problems;
  std::vector<std::string>& notes;

  std::uint8_t Byte(std::size_t at) const { return h.raw[at]; }
  std::uint16_t U16(std::size_t at) const { return GetU16(h.raw.data() + at); }

  // A field whose meaning is known holds a value the original engine never writes there.
  void Wrong(std::size_t at, const std::string& holds, const std::string& writes) {
    problems.push_back(h.label + ": header field " + At(at) + " holds " + holds +
                       ", where the original engine writes " + writes);
  }
  // A byte of unknown meaning differs from every table of the original engine.
  void Unlike(std::size_t at, const std::string& holds, const std::string& writes) {
    notes.push_back(h.label + ": header byte " + At(at) + " holds " + holds +
                    ", where every table of the original engine holds " + writes);
  }
  void ByteIs(std::size_t at, std::uint8_t expected, bool known) {
    if (Byte(at) == expected) return;
    const std::string holds = "0x" + Hex(Byte(at), 2), writes = "0x" + Hex(expected, 2);
    known ? Wrong(at, holds, writes) : Unlike(at, holds, writes);
  }

  // Where the meaningful bytes of the header end: the end of the last name it holds (level 4 and
  // later; the trees have no names).
  std::size_t MeaningfulEnd() const {
    const std::size_t n = static_cast<std::size_t>(h.numFields);
    const std::size_t nameArea = h.fileVersion >= 12 ? 261 : 79;
    if (IsTreeKind(h.kind)) return offsets::kCommonEnd + 2 * n + 4 + nameArea;
    std::size_t end = offsets::kCommonEnd + U16(offsets::kFieldNumbersOffset) + 2 * n;
    const auto nameEnd = [this](std::size_t offset) {
      const std::size_t at = offsets::kCommonEnd + offset;
      const auto begin = h.raw.begin() + static_cast<std::ptrdiff_t>(at);
      return at + static_cast<std::size_t>(std::find(begin, h.raw.end(), 0) - begin) + 1;
    };
    // ParseHeader has found each name terminated inside the header.
    if (U16(offsets::kSortNameOffset) != 0) {
      end = std::max(end, nameEnd(U16(offsets::kSortNameOffset)));
    }
    if (IsXKind(h.kind) && U16(offsets::kIndexNameOffset) != 0) {
      end = std::max(end, nameEnd(U16(offsets::kIndexNameOffset)));
    }
    return end;
  }

  void Check() {
    using namespace offsets;
    const bool tree = IsTreeKind(h.kind);
    const bool x = IsXKind(h.kind);
    const bool levelFour = h.fileVersion >= 5;

    if (levelFour && h.headerSize % kHeaderUnit != 0) {
      Unlike(kHeaderSize, std::to_string(h.headerSize), "a multiple of 2048");
    }
    if (h.maxBlocks < h.fileBlocks) {
      Wrong(kMaxBlocks, std::to_string(h.maxBlocks),
            "at least the " + std::to_string(h.fileBlocks) + " blocks of the file");
    }
    if (h.firstFreeBlock > h.fileBlocks) {
      Wrong(kFirstFreeBlock, "block " + std::to_string(h.firstFreeBlock),
            "0 or a block of the " + std::to_string(h.fileBlocks) + " of the file");
    }
    if (x) {
      // The X file's field numbers begin with the places of the indexed fields, the first of
      // which the header repeats.
      const unsigned first = h.fieldNumbers.empty() ? 0u : h.fieldNumbers.front() & 0x7FFFu;
      if (first != 0 && h.indexFieldNumber != first) {
        Wrong(kIndexFieldNumber, std::to_string(h.indexFieldNumber),
              "the first indexed field's place, " + std::to_string(first));
      }
    } else if (h.indexFieldNumber != 0) {
      Wrong(kIndexFieldNumber, std::to_string(h.indexFieldNumber), "0 outside an index file");
    }
    if (!tree && (h.indexRoot != 0 || h.indexLevels != 0)) {
      Wrong(kIndexRoot,
            "root block " + std::to_string(h.indexRoot) + " of " + std::to_string(h.indexLevels) +
                " levels",
            "0 outside a tree (.PX, .Ynn, .YGn)");
    }
    if (tree && h.keyFields != 0) {
      Wrong(kKeyFields, std::to_string(h.keyFields), "0 in a tree");
    } else if (x && h.keyFields != h.numFields - 1) {
      Wrong(kKeyFields, std::to_string(h.keyFields),
            "the " + std::to_string(h.numFields - 1) + " fields before the block hint");
    }
    const std::uint32_t encryption1 = GetU32(h.raw.data() + kEncryption1);
    if (h.hasExtension && encryption1 != kExtensionEncryption1) {
      Wrong(kEncryption1, Hex(encryption1, 8),
            Hex(kExtensionEncryption1, 8) + " from level 4 on (the password key is at 0x5C)");
    } else if (tree && encryption1 != 0) {
      Wrong(kEncryption1, Hex(encryption1, 8), "00000000 in an unprotected tree");
    }
    std::uint8_t sortByte = 0;
    if (!h.sortOrderName.empty() && SortOrderByte(h.sortOrderName, sortByte) &&
        h.sortOrder != sortByte) {
      Wrong(kSortOrder, "0x" + Hex(h.sortOrder, 2),
            "0x" + Hex(sortByte, 2) + " for the sort order '" + h.sortOrderName +
                "' the header names");
    }
    if (Byte(kWriteProtected) > 1) Wrong(kWriteProtected, std::to_string(Byte(0x38)), "0 or 1");
    // The index version: the .PX's and each tree's move on with every change of their index and
    // are never 0; an X file holds 0xFF, a .DB 0.
    if (tree && Byte(0x2C) == 0) {
      Wrong(0x2C, "0", "a non-zero index version (the original engine calls it no longer valid)");
    } else if (!tree) {
      ByteIs(0x2C, x ? 0xFF : 0x00, true);
    }
    if (x) {
      constexpr std::uint8_t kKnownFlags = kIndexFlagCase | kIndexFlagDescending | kIndexFlagUnique;
      if ((h.indexFlags & ~kKnownFlags) != 0) {
        Wrong(kIndexFlags, "0x" + Hex(h.indexFlags, 2),
              "no other flags than 0x01 (case), 0x10 (descending) and 0x20 (unique)");
      }
    } else if (tree) {
      ByteIs(kIndexFlags, 0, true);
    }
    if (levelFour) {
      const std::size_t end = MeaningfulEnd();
      if (U16(kRealHeaderSize) != end) {
        Wrong(kRealHeaderSize, std::to_string(U16(kRealHeaderSize)),
              "where its names end, " + std::to_string(end));
      }
    }
    if (h.hasExtension) {
      const unsigned version = 0x0100u + h.fileVersion;
      for (const std::size_t at : {std::size_t{0x58}, std::size_t{0x5A}}) {
        if (U16(at) != version) {
          Wrong(at, Hex(U16(at), 4), Hex(version, 4) + " (0x0100 + the file version at 0x39)");
        }
      }
      if (!x && U16(kIndexNameOffset) != 0) {
        Wrong(kIndexNameOffset, std::to_string(U16(kIndexNameOffset)), "0 outside an index file");
      }
    }
    // Bytes of unknown meaning that every table of the original engine holds alike.
    for (const std::size_t at : {0x2Bu, 0x3Cu, 0x48u, 0x50u, 0x53u, 0x54u, 0x57u})
      ByteIs(at, 0, false);
    if (levelFour) {
      const bool named = !tree;  // a .DB or an X file
      if (U16(0x3E) != (named ? 0x0F1F : 0)) {
        Unlike(0x3E, Hex(U16(0x3E), 4), named ? "1F 0F in a .DB or X file" : "0 in a tree");
      }
      ByteIs(0x56, named ? 0x20 : 0x00, false);
    }
  }
};

}  // namespace

void CheckHeaderFields(const Header& header, std::vector<std::string>& problems,
                       std::vector<std::string>& notes) {
  Fields{header, problems, notes}.Check();
}

void CheckFamilyHeaderFields(const Header& db, const Header* primary, const Header& index,
                             std::vector<std::string>& problems) {
  const auto wrong = [&](std::size_t at, unsigned holds, const std::string& writes) {
    problems.push_back(index.label + ": header field " + At(at) + " holds 0x" + Hex(holds, 2) +
                       ", where the original engine writes " + writes);
  };
  if (index.sortOrder != db.sortOrder) {
    wrong(offsets::kSortOrder, index.sortOrder,
          "the sort order of " + db.label + ", 0x" + Hex(db.sortOrder, 2));
  }
  if (!IsXKind(index.kind)) return;
  if (index.raw[0x2E] != db.raw[0x2E]) {
    wrong(0x2E, index.raw[0x2E],
          "the table version of " + db.label + ", 0x" + Hex(db.raw[0x2E], 2));
  }
  if (primary != nullptr && index.raw[0x2F] != primary->raw[0x2C]) {
    wrong(0x2F, index.raw[0x2F],
          "the index version of " + primary->label + ", 0x" + Hex(primary->raw[0x2C], 2));
  }
}

}  // namespace paradox
