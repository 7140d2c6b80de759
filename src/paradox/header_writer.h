#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Headers of new files, byte for byte as the original engine lays them out (docs/paradox-format.md
// in this project holds the table of offsets). Only Table::Create builds whole headers; every
// other write patches the few bytes its change must change and keeps the rest as found.
namespace paradox {

enum class HeaderKind {
  Data,   // .DB and secondary-index data (.Xnn / .XGn): extension block, names, field numbers
  Index,  // .PX and .Ynn / .YGn: field descriptors and the internal name only
};

struct HeaderSpec {
  HeaderKind kind = HeaderKind::Data;
  std::uint8_t fileType = 0;
  std::uint8_t fileVersion = 0x0C;
  std::uint8_t blockCode = 2;
  std::uint16_t recordSize = 0;
  std::vector<std::pair<std::uint8_t, std::uint8_t>> descriptors;  // (type, size byte)
  std::vector<std::string> names;  // Data only: field names, already in the table's code page
  std::vector<std::uint16_t> fieldNumbers;  // Data only
  std::uint16_t keyFields = 0;              // 0x23
  std::uint8_t firstIndexField = 0;         // 0x15
  std::uint16_t fileId = 0;                 // 0x12
  std::uint8_t sortByte = 0;
  std::string sortName;  // Data only
  std::uint16_t codePage = 1252;
  std::string internalName;  // the file's own name, in the table's code page
  std::string indexName;     // Data only; empty = none
  std::uint8_t byte2C = 0, byte2D = 0, byte2E = 0, byte2F = 0, byte55 = 0;
  std::uint32_t autoInc = 0;  // 0x49
  std::uint32_t updateTime = 0;
};

std::vector<std::uint8_t> BuildHeader(const HeaderSpec& layout);

// fileVersionID (header 0x39) written for a table level; 0 for a level we do not write.
std::uint8_t FileVersionForLevel(int level);

// The sort-order byte (header 0x29) of a language driver name, letter case ignored; false when we
// do not know the name.
bool SortOrderByte(const std::string& name, std::uint8_t& byte);

}  // namespace paradox
