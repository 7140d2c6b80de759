/*
 * Finds a section of an ELF file by name and returns its bytes, for 32-bit and 64-bit files of
 * either byte order. The identification bytes settle the layout, the file header leads to the
 * section table, and the name table it points to gives each section its name. Offsets and sizes
 * come from the file itself, so they are checked against the file's size before anything is read.
 */
#include "platform/elf_section.h"

#include <cstdint>
#include <fstream>

namespace platform {
namespace {

// Reads from one open file, never past its end.
class Reader {
 public:
  // When the file cannot be opened or measured, size_ stays 0 and the first read of the
  // identification bytes fails.
  explicit Reader(const std::string& path) : in_(path, std::ios::binary) {
    if (!in_) return;
    in_.seekg(0, std::ios::end);
    const std::streamoff end = in_.tellg();
    if (end > 0) size_ = static_cast<std::uint64_t>(end);
  }

  std::uint64_t Size() const { return size_; }

  bool Read(std::uint64_t offset, std::uint64_t length, std::string& out) {
    // Compared by subtraction, since offset + length could wrap around with 64-bit values from the
    // file. With a size of 100, offset 90 and length 20 fail because only 10 bytes remain.
    if (offset > size_ || length > size_ - offset) return false;
    out.assign(static_cast<std::size_t>(length), '\0');
    in_.clear();
    in_.seekg(static_cast<std::streamoff>(offset));
    return static_cast<bool>(in_.read(out.data(), static_cast<std::streamsize>(length)));
  }

 private:
  std::ifstream in_;
  std::uint64_t size_ = 0;
};

struct Layout {
  bool is64 = false;
  bool littleEndian = true;

  // Gathers the value from its most significant byte down: little-endian 34 12 is read as 12, then
  // 34, giving 0x1234. The caller must make sure that at + width lies within bytes.
  std::uint64_t Get(const std::string& bytes, std::size_t at, std::size_t width) const {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i) {
      const auto byte = static_cast<unsigned char>(bytes[at + (littleEndian ? width - 1 - i : i)]);
      value = (value << 8) | byte;
    }
    return value;
  }
  // A word that is 4 bytes in 32-bit files and 8 in 64-bit ones (addresses, offsets, sizes).
  std::size_t Word() const { return is64 ? 8 : 4; }
};

struct Section {
  std::uint64_t nameOffset = 0;
  std::uint64_t type = 0;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint64_t link = 0;
};

constexpr std::uint64_t kNoBits = 8;              // SHT_NOBITS: occupies no bytes in the file
constexpr std::uint64_t kExtendedIndex = 0xFFFF;  // SHN_XINDEX
constexpr std::uint64_t kMaxNameTable = 1 << 20;

// The fields after type shift with the word size: offset, size and link lie at 24, 32 and 40 in
// 64-bit files, at 16, 20 and 24 in 32-bit ones. The table must hold a full header from at
// onwards.
Section ReadSectionHeader(const Layout& layout, const std::string& table, std::size_t at) {
  Section s;
  const std::size_t w = layout.Word();
  s.nameOffset = layout.Get(table, at, 4);
  s.type = layout.Get(table, at + 4, 4);
  // name, type, flags(w), addr(w), offset(w), size(w), link(4)
  s.offset = layout.Get(table, at + 8 + 2 * w, w);
  s.size = layout.Get(table, at + 8 + 3 * w, w);
  s.link = layout.Get(table, at + 8 + 4 * w, 4);
  return s;
}

}  // namespace

std::optional<std::string> ReadElfSection(const std::string& path, std::string_view name,
                                          std::size_t maxSize) {
  Reader file(path);
  std::string ident;
  if (!file.Read(0, 16, ident) || ident.compare(0, 4,
                                                "\x7F"
                                                "ELF") != 0)
    return std::nullopt;
  Layout layout;
  if (ident[4] != 1 && ident[4] != 2) return std::nullopt;
  if (ident[5] != 1 && ident[5] != 2) return std::nullopt;
  layout.is64 = ident[4] == 2;
  layout.littleEndian = ident[5] == 1;

  std::string header;
  const std::size_t headerSize = layout.is64 ? 64 : 52;
  if (!file.Read(0, headerSize, header)) return std::nullopt;
  const std::size_t w = layout.Word();
  // e_type(2) e_machine(2) e_version(4) e_entry(w) e_phoff(w) e_shoff(w) e_flags(4) e_ehsize(2)
  // e_phentsize(2) e_phnum(2) e_shentsize(2) e_shnum(2) e_shstrndx(2)
  const std::size_t shoffAt = 24 + 2 * w;
  const std::uint64_t shoff = layout.Get(header, shoffAt, w);
  // The 10 skips the flags and three 2-byte fields after e_shoff, which puts this at byte 58 in
  // 64-bit files and 46 in 32-bit ones.
  const std::uint64_t shentsize = layout.Get(header, shoffAt + w + 10, 2);
  std::uint64_t shnum = layout.Get(header, shoffAt + w + 12, 2);
  std::uint64_t shstrndx = layout.Get(header, shoffAt + w + 14, 2);
  const std::size_t minEntry = layout.is64 ? 64 : 40;
  // Longer entries are accepted, as the table is stepped through by shentsize; shorter ones would
  // let the header reads run past their entry.
  if (shoff == 0 || shentsize < minEntry) return std::nullopt;

  std::string first;
  if (!file.Read(shoff, shentsize, first)) return std::nullopt;
  const Section zero = ReadSectionHeader(layout, first, 0);
  // More sections than 16 bits hold: the count and the name table's index move to section 0.
  if (shnum == 0) shnum = zero.size;
  if (shstrndx == kExtendedIndex) shstrndx = zero.link;
  // Dividing keeps shnum * shentsize within the file's size, so the product below cannot overflow.
  if (shnum == 0 || shnum > file.Size() / shentsize || shstrndx >= shnum) return std::nullopt;

  std::string table;
  if (!file.Read(shoff, shnum * shentsize, table)) return std::nullopt;
  const Section names =
      ReadSectionHeader(layout, table, static_cast<std::size_t>(shstrndx * shentsize));
  if (names.type == kNoBits || names.size > kMaxNameTable) return std::nullopt;
  std::string nameTable;
  if (!file.Read(names.offset, names.size, nameTable)) return std::nullopt;

  // Entry 0 is the reserved null section, never a match.
  for (std::uint64_t i = 1; i < shnum; ++i) {
    const Section s = ReadSectionHeader(layout, table, static_cast<std::size_t>(i * shentsize));
    if (s.nameOffset >= nameTable.size()) continue;
    const std::size_t start = static_cast<std::size_t>(s.nameOffset);
    const std::size_t end = nameTable.find('\0', start);
    // A name that is not terminated inside the table skips that section alone.
    if (end == std::string::npos) continue;
    if (std::string_view(nameTable).substr(start, end - start) != name) continue;
    // The first section of that name decides: if it has no bytes in the file or is too large,
    // later ones are not tried.
    if (s.type == kNoBits || s.size > maxSize) return std::nullopt;
    std::string bytes;
    if (!file.Read(s.offset, s.size, bytes)) return std::nullopt;
    return bytes;
  }
  return std::nullopt;
}

}  // namespace platform
