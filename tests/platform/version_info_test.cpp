/*
 * Checks how a version block is built, found in a program file and queried. The first test reads
 * the block of the running test program: its size, then the block, then queries into the buffer.
 * The others build blocks from a VersionBlockSpec, mostly wrap them in a hand-made ELF file and
 * read the version back with GetFileVersion. There, "kept" means that no usable block or
 * translation was found and the caller's text was left alone, while an empty version means that a
 * translation was read but led to no FileVersion.
 */
#include "platform/version_info.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/program_file.h"
#include "platform/program_version.h"
#include "platform/version_block.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

TEST(ProgramVersion, TheProgramCarriesItsBlock) {
  const std::string self = platform::ProgramFilePath();
  ASSERT_FALSE(self.empty());
  std::string version;
  platform::GetFileVersion(self, version);
  EXPECT_EQ(version, platform::kProgramVersion);

  const std::uint32_t size = platform::FileVersionInfoSize(self);
  ASSERT_GT(size, 0u);
  auto buffer = std::make_unique<unsigned char[]>(size + 1);
  ASSERT_TRUE(platform::ReadFileVersionInfo(self, size, buffer.get()));
  const void* value = nullptr;
  std::uint32_t length = 0;

  ASSERT_TRUE(platform::QueryVersionValue(buffer.get(), "\\", &value, &length));
  ASSERT_EQ(length, 52u);
  // The 52 bytes are the thirteen 32-bit fields of VS_FIXEDFILEINFO; copying them avoids reading
  // through a pointer whose alignment is not known.
  std::uint32_t fixed[13];
  std::memcpy(fixed, value, sizeof fixed);
  EXPECT_EQ(fixed[0], 0xFEEF04BDu);
  const auto& parts = platform::kProgramVersionParts;
  EXPECT_EQ(fixed[2], (std::uint32_t{parts[0]} << 16) | parts[1]);  // file version
  EXPECT_EQ(fixed[3], (std::uint32_t{parts[2]} << 16) | parts[3]);
  EXPECT_EQ(fixed[4], (std::uint32_t{parts[0]} << 16) | parts[1]);  // product version
  EXPECT_EQ(fixed[5], (std::uint32_t{parts[2]} << 16) | parts[3]);
  EXPECT_EQ(fixed[7], 0u);   // no flags
  EXPECT_EQ(fixed[8], 4u);   // 32-bit Windows
  EXPECT_EQ(fixed[9], 1u);   // application
  EXPECT_EQ(fixed[11], 0u);  // no date
  EXPECT_EQ(fixed[12], 0u);

  ASSERT_TRUE(
      platform::QueryVersionValue(buffer.get(), "\\VarFileInfo\\Translation", &value, &length));
  ASSERT_EQ(length, 4u);
  unsigned char translation[4];
  std::memcpy(translation, value, 4);
  // Two little-endian words, language then code page. Joined in hexadecimal they name the string
  // table 041604E4 that the queries below use.
  EXPECT_EQ(translation[0] | (translation[1] << 8), 0x0416);
  EXPECT_EQ(translation[2] | (translation[3] << 8), 0x04E4);

  const std::pair<const char*, const char*> strings[] = {
      {"CompanyName", ""},      {"FileDescription", ""}, {"FileVersion", platform::kProgramVersion},
      {"InternalName", ""},     {"LegalCopyright", ""},  {"LegalTrademarks", ""},
      {"OriginalFilename", ""}, {"ProductName", ""},     {"ProductVersion", "1.0.0.0"},
      {"Comments", ""},
  };
  for (const auto& [name, expected] : strings) {
    ASSERT_TRUE(platform::QueryVersionValue(
        buffer.get(), std::string("\\StringFileInfo\\041604E4\\") + name, &value, &length))
        << name;
    EXPECT_STREQ(static_cast<const char*>(value), expected) << name;
    EXPECT_EQ(length, std::strlen(expected)) << name;
  }
  EXPECT_FALSE(platform::QueryVersionValue(buffer.get(), "\\StringFileInfo\\040904B0\\FileVersion",
                                           &value, &length));
}

#ifndef _WIN32

// Writes the low `width` bytes of value, least significant first, over bytes that must already
// exist: 62 in two bytes becomes 3E 00.
void Put(std::string& out, std::size_t at, std::uint64_t value, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i)
    out[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// A minimal 64-bit little-endian ELF file: no program, two sections (the name table and
// `sectionName` holding `data`).
std::string ElfWithSection(const std::string& sectionName, const std::vector<unsigned char>& data) {
  // The length is given because the literal holds zero bytes that would end it early. .shstrtab
  // lands at offset 1 and the section's name at 11, the offsets that the section headers below
  // refer to.
  const std::string names = std::string("\0.shstrtab\0", 11) + sectionName + '\0';
  std::string file(64, '\0');
  // The literal is split after \x7F because E is a hexadecimal digit and would be taken into the
  // escape. The last three bytes mark 64-bit, little-endian, version 1.
  file.replace(0, 7,
               "\x7F"
               "ELF\x02\x01\x01");
  const std::size_t namesAt = file.size();
  file += names;
  const std::size_t dataAt = file.size();
  file.append(reinterpret_cast<const char*>(data.data()), data.size());
  while (file.size() % 8 != 0) file.push_back('\0');
  const std::size_t headersAt = file.size();
  // Three headers of 64 bytes; the first stays zero, as ELF reserves index 0.
  file.append(3 * 64, '\0');
  Put(file, 16, 2, 2);   // executable
  Put(file, 18, 62, 2);  // x86-64
  Put(file, 20, 1, 4);
  // From here on, the fields that lead to the sections: where their headers start, the sizes of
  // the file header and of one section header, their count, and the index of the name table.
  Put(file, 40, headersAt, 8);
  Put(file, 52, 64, 2);
  Put(file, 58, 64, 2);
  Put(file, 60, 3, 2);
  Put(file, 62, 1, 2);
  const auto section = [&](std::size_t index, std::size_t name, std::size_t type, std::size_t at,
                           std::size_t size) {
    const std::size_t h = headersAt + index * 64;
    Put(file, h, name, 4);
    Put(file, h + 4, type, 4);
    Put(file, h + 24, at, 8);
    Put(file, h + 32, size, 8);
  };
  section(1, 1, 3, namesAt, names.size());
  section(2, 11, 1, dataAt, data.size());
  return file;
}

class VersionFileTest : public ::testing::Test {
 protected:
  std::string VersionOf(const std::string& fileBytes) {
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // version is read.
    std::ofstream(path_, std::ios::binary) << fileBytes;
    std::string version = "kept";
    platform::GetFileVersion(path_.string(), version);
    return version;
  }
  std::string VersionOfBlock(const platform::VersionBlockSpec& layout) {
    return VersionOf(
        ElfWithSection(platform::kVersionSectionName, platform::BuildVersionBlock(layout)));
  }

  pelmarin_testing::TempFolder folder_;
  // Initialised from folder_, so it has to be declared after it.
  fs::path path_ = folder_.Path() / "program";
};

TEST_F(VersionFileTest, TranslationChoosesTheStringTable) {
  platform::VersionBlockSpec layout = platform::ProgramVersionBlockSpec();
  EXPECT_EQ(VersionOfBlock(layout), platform::kProgramVersion);

  // The query text is built from the first translation entry, in upper-case hexadecimal.
  layout.stringTableKey = u"040904B0";
  layout.strings = {{u"FileVersion", u"1.2.3.4"}};
  // The low half is the language and the high half the code page: 0x04B00409 gives the key
  // 040904B0. The second entry names a table that this block does not have, which does not matter
  // as the first is used.
  layout.translations = {0x04B00409, 0x04E40416};
  EXPECT_EQ(VersionOfBlock(layout), "1.2.3.4");
  layout.stringTableKey = u"040904b0";  // keys are found without regard to letter case
  EXPECT_EQ(VersionOfBlock(layout), "1.2.3.4");

  // A translation that names no table, or a table without FileVersion: an empty version.
  layout.translations = {0x04E40416};
  EXPECT_EQ(VersionOfBlock(layout), "");
  layout = platform::ProgramVersionBlockSpec();
  // Takes out the third string, which has to be FileVersion for this case to hold, so the order in
  // ProgramVersionBlockSpec matters here.
  layout.strings.erase(layout.strings.begin() + 2);
  EXPECT_EQ(VersionOfBlock(layout), "");
  layout.stringTableKey = u"";
  EXPECT_EQ(VersionOfBlock(layout), "");
}

TEST_F(VersionFileTest, NoTranslationOrNoBlockKeepsTheVersion) {
  platform::VersionBlockSpec layout = platform::ProgramVersionBlockSpec();
  layout.translations.clear();
  EXPECT_EQ(VersionOfBlock(layout), "kept");
  layout.hasVarFileInfo = false;
  EXPECT_EQ(VersionOfBlock(layout), "kept");

  // A valid block under another section name is not picked up: the name decides, not the content.
  EXPECT_EQ(VersionOf(ElfWithSection(
                ".data", platform::BuildVersionBlock(platform::ProgramVersionBlockSpec()))),
            "kept");
  EXPECT_EQ(VersionOf("#!/bin/sh\necho no ELF here\n"), "kept");
  EXPECT_EQ(VersionOf(""), "kept");
  std::string missing = "kept";
  platform::GetFileVersion((path_.string() + ".missing"), missing);
  EXPECT_EQ(missing, "kept");
}

// Damaged files and blocks: every cut and every changed byte reads as "no version" or a version,
// never outside the file or the block (the sanitizers watch).
TEST_F(VersionFileTest, DamagedFilesAndBlocksAreReadSafely) {
  const std::vector<unsigned char> block =
      platform::BuildVersionBlock(platform::ProgramVersionBlockSpec());
  const std::string file = ElfWithSection(platform::kVersionSectionName, block);
  for (std::size_t cut = 0; cut < file.size(); cut += 7) {
    const std::string version = VersionOf(file.substr(0, cut));
    EXPECT_TRUE(version == "kept" || version == platform::kProgramVersion) << cut;
  }
  // Finds the UTF-16 text VS_ that begins the block's key and steps back over the three 16-bit
  // words in front of it, so dataAt is the block's first byte.
  const std::size_t dataAt = file.find(std::string("V\0S\0_\0", 6)) - 6;
  for (std::size_t at = 0; at < file.size();
       at += (at >= dataAt && at < dataAt + block.size()) ? 1u : 5u) {
    for (int byte : {0x00, 0xFF, 0x7F}) {
      std::string damaged = file;
      damaged[at] = static_cast<char>(byte);
      std::ofstream(path_, std::ios::binary) << damaged;
      std::string version = "kept";
      platform::GetFileVersion(path_.string(), version);
      // A changed byte may alter the version text itself, so only its size is bounded.
      EXPECT_LE(version.size(), 64u);
    }
  }
  // A block whose lengths run past its end.
  std::vector<unsigned char> lying = block;
  // The block's first word is its total length; it now claims 65535 bytes.
  lying[0] = 0xFF;
  lying[1] = 0xFF;
  EXPECT_EQ(VersionOf(ElfWithSection(platform::kVersionSectionName, lying)), "kept");
  const unsigned char* value = nullptr;
  std::size_t length = 0;
  bool isText = false;
  for (std::size_t size = 0; size < block.size(); ++size) {
    // A copy of exactly this size, so that a read past the cut leaves the allocation and a
    // sanitizer can report it. The results are not compared.
    std::vector<unsigned char> cut(block.begin(),
                                   block.begin() + static_cast<std::ptrdiff_t>(size));
    platform::FindVersionValue(cut.data(), cut.size(), "\\StringFileInfo\\041604E4\\Comments",
                               value, length, isText);
  }
}

#endif  // the system's own version calls read Windows files

}  // namespace
