#include <cstring>

#include "platform/elf_section.h"
#include "platform/version_block.h"
#include "platform/version_info.h"
#include "text/cp1252.h"

// Our own version calls over the block the program carries in its ELF section. The buffer is laid
// out as Windows lays out the 8-bit variant's: the block itself, then as many bytes again where
// texts are put once converted to Windows-1252, so that a text found stays valid as long as the
// buffer does.
namespace platform {
namespace {

// A block's length is a 16-bit field; the section may hold padding after it.
constexpr std::size_t kMaxBlock = 0xFFFF;

std::optional<std::string> ReadBlock(const std::string& fileName) {
  auto section = ReadElfSection(fileName, kVersionSectionName, kMaxBlock + 64);
  if (!section || section->size() < 6) return std::nullopt;
  const auto* bytes = reinterpret_cast<const unsigned char*>(section->data());
  const std::size_t length = bytes[0] | (std::size_t{bytes[1]} << 8);
  if (length < 6 || length > section->size()) return std::nullopt;
  section->resize(length);
  // Only a block whose root is VS_VERSION_INFO is version information.
  const unsigned char* value = nullptr;
  std::size_t valueLength = 0;
  bool isText = false;
  if (!FindVersionValue(bytes, length, "", value, valueLength, isText)) return std::nullopt;
  static constexpr char16_t kRootKey[] = u"VS_VERSION_INFO";
  if (length < 6 + sizeof kRootKey) return std::nullopt;
  for (std::size_t i = 0; i < sizeof kRootKey / 2; ++i) {
    if ((bytes[6 + 2 * i] | (bytes[7 + 2 * i] << 8)) != kRootKey[i]) return std::nullopt;
  }
  return section;
}

std::size_t BlockLength(const unsigned char* buffer) {
  return buffer[0] | (std::size_t{buffer[1]} << 8);
}

}  // namespace

std::uint32_t FileVersionInfoSize(const std::string& fileName) {
  const auto block = ReadBlock(fileName);
  if (!block) return 0;
  return static_cast<std::uint32_t>(block->size() * 2);
}

bool ReadFileVersionInfo(const std::string& fileName, std::uint32_t size, void* buffer) {
  const auto block = ReadBlock(fileName);
  if (!block || size < block->size() * 2) return false;
  std::memcpy(buffer, block->data(), block->size());
  std::memset(static_cast<unsigned char*>(buffer) + block->size(), 0, size - block->size());
  return true;
}

bool QueryVersionValue(const void* buffer, const std::string& subBlock, const void** value,
                       std::uint32_t* length) {
  // The scratch half belongs to the caller's buffer, as with the system's own call.
  auto* bytes = static_cast<unsigned char*>(const_cast<void*>(buffer));
  const std::size_t blockLength = BlockLength(bytes);
  const unsigned char* found = nullptr;
  std::size_t foundLength = 0;
  bool isText = false;
  if (!FindVersionValue(bytes, blockLength, subBlock, found, foundLength, isText)) return false;
  if (!isText) {
    *value = found;
    *length = static_cast<std::uint32_t>(foundLength);
    return true;
  }
  // A text at offset o of the block, of n units, goes to o / 2 of the scratch half: it takes at
  // most n + 1 bytes there, while the next text starts at least n + 1 units further on.
  const auto offset = static_cast<std::size_t>(found - bytes);
  const std::size_t available = (blockLength - offset) / 2;
  unsigned char* out = bytes + blockLength + offset / 2;
  std::size_t n = 0;
  for (; n < foundLength && n < available; ++n) {
    const char16_t unit = static_cast<char16_t>(found[2 * n] | (found[2 * n + 1] << 8));
    if (unit == 0) break;
    out[n] = text::UnicodeToCp1252(unit).value_or('?');  // as the 8-bit call gives it
  }
  out[n] = 0;
  *value = out;
  *length = static_cast<std::uint32_t>(n);
  return true;
}

}  // namespace platform
