#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/program_version.h"

// The binary version block (VS_VERSIONINFO) as Windows keeps it in a program's resources: nodes
// of { length, value length, type, UTF-16 key, padding to 4, value, padding to 4, children }, all
// little-endian; the root holds the fixed part (VS_FIXEDFILEINFO), then "StringFileInfo" with one
// string table per language and code page, and "VarFileInfo" with the "Translation" table.
// The builder is constexpr so that the program's own block is a constant laid out by the
// compiler; tests build other blocks with it at run time.
namespace platform {

struct FixedFileInfo {
  std::array<std::uint16_t, 4> fileVersion{};  // major, minor, release, build
  std::array<std::uint16_t, 4> productVersion{};
  std::uint32_t fileFlagsMask = 0x3F;
  std::uint32_t fileFlags = 0;
  std::uint32_t fileOs = 0x4;    // VOS__WINDOWS32
  std::uint32_t fileType = 0x1;  // VFT_APP
  std::uint32_t fileSubtype = 0;
  std::uint32_t fileDateMs = 0;
  std::uint32_t fileDateLs = 0;
};

struct VersionString {
  std::u16string_view name;
  std::u16string_view value;
};

struct VersionBlockSpec {
  FixedFileInfo fixed;
  // Key of the one string table, such as u"041604E4"; empty: no StringFileInfo at all.
  std::u16string_view stringTableKey;
  std::vector<VersionString> strings;
  bool hasVarFileInfo = true;
  // Entries of "Translation": language in the low 16 bits, code page in the high 16 bits.
  std::vector<std::uint32_t> translations;
};

namespace version_block_detail {

constexpr void Put16(std::vector<unsigned char>& out, std::uint16_t value) {
  out.push_back(static_cast<unsigned char>(value & 0xFF));
  out.push_back(static_cast<unsigned char>(value >> 8));
}
constexpr void Put32(std::vector<unsigned char>& out, std::uint32_t value) {
  Put16(out, static_cast<std::uint16_t>(value & 0xFFFF));
  Put16(out, static_cast<std::uint16_t>(value >> 16));
}
constexpr void Set16(std::vector<unsigned char>& out, std::size_t at, std::size_t value) {
  out[at] = static_cast<unsigned char>(value & 0xFF);
  out[at + 1] = static_cast<unsigned char>((value >> 8) & 0xFF);
}
constexpr void Align4(std::vector<unsigned char>& out, std::size_t base) {
  while ((out.size() - base) % 4 != 0) out.push_back(0);
}
constexpr void PutText(std::vector<unsigned char>& out, std::u16string_view text) {
  for (char16_t c : text) Put16(out, static_cast<std::uint16_t>(c));
  Put16(out, 0);
}

// Starts a node at the end of `out`; returns where it starts. `base` is where the whole block
// starts, since padding is counted from there.
constexpr std::size_t Begin(std::vector<unsigned char>& out, std::size_t base, std::uint16_t type,
                            std::u16string_view key) {
  const std::size_t start = out.size();
  Put16(out, 0);  // length, set by End
  Put16(out, 0);  // value length
  Put16(out, type);
  PutText(out, key);
  Align4(out, base);
  return start;
}
constexpr void End(std::vector<unsigned char>& out, std::size_t start) {
  Set16(out, start, out.size() - start);
}

}  // namespace version_block_detail

constexpr std::vector<unsigned char> BuildVersionBlock(const VersionBlockSpec& layout) {
  using namespace version_block_detail;
  std::vector<unsigned char> out;
  const std::size_t root = Begin(out, 0, 0, u"VS_VERSION_INFO");
  Set16(out, root + 2, 52);
  const auto& f = layout.fixed;
  Put32(out, 0xFEEF04BD);
  Put32(out, 0x00010000);
  Put32(out, (std::uint32_t{f.fileVersion[0]} << 16) | f.fileVersion[1]);
  Put32(out, (std::uint32_t{f.fileVersion[2]} << 16) | f.fileVersion[3]);
  Put32(out, (std::uint32_t{f.productVersion[0]} << 16) | f.productVersion[1]);
  Put32(out, (std::uint32_t{f.productVersion[2]} << 16) | f.productVersion[3]);
  Put32(out, f.fileFlagsMask);
  Put32(out, f.fileFlags);
  Put32(out, f.fileOs);
  Put32(out, f.fileType);
  Put32(out, f.fileSubtype);
  Put32(out, f.fileDateMs);
  Put32(out, f.fileDateLs);
  Align4(out, 0);

  if (!layout.stringTableKey.empty()) {
    const std::size_t info = Begin(out, 0, 1, u"StringFileInfo");
    const std::size_t table = Begin(out, 0, 1, layout.stringTableKey);
    for (const auto& s : layout.strings) {
      Align4(out, 0);
      const std::size_t node = Begin(out, 0, 1, s.name);
      // The value length counts UTF-16 units with the terminating NUL.
      Set16(out, node + 2, s.value.size() + 1);
      PutText(out, s.value);
      End(out, node);
    }
    End(out, table);
    Align4(out, 0);
    End(out, info);
  }
  if (layout.hasVarFileInfo) {
    Align4(out, 0);
    const std::size_t info = Begin(out, 0, 1, u"VarFileInfo");
    const std::size_t var = Begin(out, 0, 0, u"Translation");
    Set16(out, var + 2, layout.translations.size() * 4);
    for (std::uint32_t t : layout.translations) {
      Put16(out, static_cast<std::uint16_t>(t & 0xFFFF));
      Put16(out, static_cast<std::uint16_t>(t >> 16));
    }
    End(out, var);
    End(out, info);
  }
  End(out, root);
  return out;
}

// The block of this program: file and product version (the project's) in the fixed part, one string
// table for Portuguese (Brazil) and code page 1252 with the ten standard strings, of which only
// FileVersion and ProductVersion hold text.
constexpr VersionBlockSpec ProgramVersionBlockSpec() {
  VersionBlockSpec layout;
  layout.fixed.fileVersion = kProgramVersionParts;
  layout.fixed.productVersion = kProgramVersionParts;
  layout.stringTableKey = u"041604E4";
  layout.strings = {
      {u"CompanyName", u""},      {u"FileDescription", u""}, {u"FileVersion", kProgramVersionUtf16},
      {u"InternalName", u""},     {u"LegalCopyright", u""},  {u"LegalTrademarks", u""},
      {u"OriginalFilename", u""}, {u"ProductName", u""},     {u"ProductVersion", u"1.0.0.0"},
      {u"Comments", u""}};
  layout.translations = {0x04E40416};
  return layout;
}

// Looks `subBlock` up in a block, as VerQueryValue does: "\" is the fixed part,
// "\VarFileInfo\Translation" the translation table, "\StringFileInfo\<key>\<name>" a string
// (names compared without regard to letter case). On success `value` points into `block` and
// `length` is the value length as stored (bytes for binary values, UTF-16 units for texts).
// Never reads outside [block, block + size), whatever the block's lengths say.
bool FindVersionValue(const unsigned char* block, std::size_t size, std::string_view subBlock,
                      const unsigned char*& value, std::size_t& length, bool& isText);

}  // namespace platform
