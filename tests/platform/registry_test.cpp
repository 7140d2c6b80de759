/*
 * Checks how a registry value is read from a .reg export. A test writes the export as raw bytes
 * into a scratch folder, the fixture points an environment variable at it, and ReadRegistryString
 * is called with a value preset to "unchanged". A text or a placeholder replaces that preset,
 * while an error is thrown and has to leave it alone. The last test covers the path lookup by
 * itself and manages the variable on its own.
 */
#include "platform/registry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

// Each test writes its own registry file and points PELMARIN_REGISTRY at it.
class RegistryFileTest : public ::testing::Test {
 protected:
  // The path is set but no file is created, which lets a test read before anything has been
  // written.
  void SetUp() override {
    path_ = folder_.Path() / "registry.reg";
    ::setenv("PELMARIN_REGISTRY", path_.c_str(), 1);
  }
  void TearDown() override { ::unsetenv("PELMARIN_REGISTRY"); }

  // Opening truncates, so each call replaces the previous export, and the stream closes on return,
  // before the reader opens the file. Binary mode keeps line ends and zero bytes as given.
  void WriteBytes(const std::string& bytes) {
    std::ofstream out(path_, std::ios::binary);
    out << bytes;
  }

  // As regedit writes it: UTF-16LE with a byte-order mark, CR LF line ends.
  void WriteUnicode(const std::u16string& text) {
    std::string bytes = "\xFF\xFE";
    for (char16_t c : text) {
      // Low byte first, as UTF-16LE asks: U+20AC is written as AC 20.
      bytes.push_back(static_cast<char>(c & 0xFF));
      bytes.push_back(static_cast<char>(c >> 8));
    }
    WriteBytes(bytes);
  }

  static std::string Read() {
    std::string value = "unchanged";
    platform::ReadRegistryString("SOFTWARE\\Colbrena\\Vistrano", "PathServidor", value);
    return value;
  }

  pelmarin_testing::TempFolder folder_;
  fs::path path_;
};

const std::u16string kUnicodeKey =
    u"Windows Registry Editor Version "
    u"5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Colbrena\\Vistrano]\r\n";

TEST_F(RegistryFileTest, UnicodeExportGivesTheValueWithATozRaised) {
  struct Case {
    std::u16string line;
    std::string expected;  // Windows-1252
  };
  // Only a to z are raised, so \xE7 and \xFF stay as they are. The euro sign has a place in
  // Windows-1252, at 0x80; the Chinese character has none and becomes a question mark. In hex text
  // the first zero unit ends the value: 61,00,62,00,00,00,63,00 gives AB, and so does 61,00,62,00
  // without a terminator.
  const Case cases[] = {
      {u"\"PathServidor\"=\"\\\\\\\\servidor\\\\dados\\\\loja\"", "\\\\SERVIDOR\\DADOS\\LOJA"},
      {u"\"PathServidor\"=\"c:\\\\dados\\\\a\u00E7\u00E3o\"", "C:\\DADOS\\A\xE7\xE3O"},
      {u"\"PathServidor\"=\"\u00FF\u20ac\u4E2D\"", "\xFF\x80?"},
      {u"\"PathServidor\"=\"say \\\"x\\\"\" ; comment", "SAY \"X\""},
      {u"\"PathServidor\"=\"\"", ""},
      // Expandable string, as regedit writes it: UTF-16LE bytes, continued over lines; never
      // expanded.
      {u"\"PathServidor\"=hex(2):25,00,77,00,69,00,6e,00,25,00,5c,00,64,00,\\\r\n  e7,00,00,00",
       "%WIN%\\D\xE7"},
      {u"\"PathServidor\"=hex(1):61,00,62,00,00,00,63,00,00,00", "AB"},
      {u"\"PathServidor\"=hex(1):61,00,62,00", "AB"},
      // Data of size 0 is an empty text whatever its kind.
      {u"\"PathServidor\"=hex(1):", ""},
      {u"\"PathServidor\"=hex:", ""},
      {u"\"PathServidor\"=hex(4):", ""},
      {u"\"pathservidor\"=\"x\"", "X"},
  };
  for (const auto& c : cases) {
    WriteUnicode(kUnicodeKey + c.line + u"\r\n");
    EXPECT_EQ(Read(), c.expected) << std::string(c.line.begin(), c.line.end());
  }
}

TEST_F(RegistryFileTest, EightBitExportsTakeTheirBytesAsWindows1252OrUtf8) {
  struct Case {
    std::string file;
    std::string expected;
  };
  // The first line decides how the bytes are read. Under REGEDIT4, E7 is already the Windows-1252
  // letter; under version 5.00 without a UTF-16 mark the text is UTF-8, and C3 A7 becomes E7. Key
  // names match without regard to case, HKLM is accepted for the full root name, and a closing
  // backslash is ignored.
  const Case cases[] = {
      {"REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Colbrena\\Vistrano]\n\"PathServidor\"=\"c:"
       "\\\\a\xE7\xE3o\"\n",
       "C:\\A\xE7\xE3O"},
      // REGEDIT4 keeps string data in hex as 8-bit bytes.
      {"REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Colbrena\\Vistrano]\r\n\"PathServidor\"=hex(2):"
       "61,e7,00\r\n",
       "A\xE7"},
      {"Windows Registry Editor Version "
       "5.00\n[hkey_local_machine\\software\\COLBRENA\\vistrano\\]\n"
       "\"PathServidor\"=\"/srv/a\xC3\xA7\xC3\xA3o\"\n",
       "/SRV/A\xE7\xE3O"},
      {"\xEF\xBB\xBFWindows Registry Editor Version 5.00\n[HKLM\\SOFTWARE\\Colbrena\\Vistrano]\n"
       "\"PathServidor\"=\"d:\\\\x\"\n",
       "D:\\X"},
      // An export made on 64-bit Windows: the 32-bit programs' key is the one read.
      {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Colbrena\\Vistrano]\n\"PathServidor\"=\"native\"\n"
       "[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Colbrena\\Vistrano]\n\"PathServidor\"="
       "\"wow\"\n",
       "WOW"},
  };
  for (const auto& c : cases) {
    WriteBytes(c.file);
    EXPECT_EQ(Read(), c.expected) << c.file;
  }
}

TEST_F(RegistryFileTest, MissingFileKeyOrValueGivePlaceholders) {
  EXPECT_EQ(Read(), "#Reg");  // no file yet
  struct Case {
    std::string file;
    std::string expected;
  };
  // "#Reg" means the key was not found, "#Val" that the key exists without the value. Entries
  // apply in file order, so a later [-...] removes a key with its subkeys and a later =- removes
  // one value. The default value @ does not count as PathServidor.
  const Case cases[] = {
      {"REGEDIT4\n", "#Reg"},
      {"REGEDIT4\n[HKEY_CURRENT_USER\\SOFTWARE\\Colbrena\\Vistrano]\n\"PathServidor\"=\"x\"\n",
       "#Reg"},
      {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Colbrena]\n\"PathServidor\"=\"x\"\n", "#Reg"},
      {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Colbrena\\Vistrano]\n\"Outro\"=\"x\"\n", "#Val"},
      {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Colbrena\\Vistrano]\n@=\"x\"\n", "#Val"},
      {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Colbrena\\Vistrano]\n\"PathServidor\"=\"x\"\n"
       "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Colbrena]\n",
       "#Reg"},
      {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Colbrena\\Vistrano]\n\"PathServidor\"=\"x\"\n"
       "\"PathServidor\"=-\n",
       "#Val"},
  };
  for (const auto& c : cases) {
    WriteBytes(c.file);
    EXPECT_EQ(Read(), c.expected) << c.file;
  }
  // The last case left a file at this path, and a folder cannot be created over it.
  fs::remove(path_);
  fs::create_directories(path_);  // a folder where the file should be
  EXPECT_EQ(Read(), "#Reg");
}

TEST_F(RegistryFileTest, OtherKindsRaiseAndLeaveTheValue) {
  // Binary data is refused once it has bytes: hex:61,00 throws, while an empty hex: reads as an
  // empty text in the Unicode test.
  const std::u16string lines[] = {
      u"\"PathServidor\"=dword:00000010",
      u"\"PathServidor\"=hex(b):01,00,00,00,00,00,00,00",
      u"\"PathServidor\"=qword:1",
      u"\"PathServidor\"=hex:61,00",
      u"\"PathServidor\"=hex(7):61,00,00,00,00,00",
  };
  for (const auto& line : lines) {
    WriteUnicode(kUnicodeKey + line + u"\r\n");
    std::string value = "unchanged";
    try {
      platform::ReadRegistryString("SOFTWARE\\Colbrena\\Vistrano", "PathServidor", value);
      ADD_FAILURE() << "no error for " << std::string(line.begin(), line.end());
    } catch (const platform::RegistryError& e) {
      EXPECT_STREQ(e.what(), "Invalid data type for 'PathServidor'");
    }
    EXPECT_EQ(value, "unchanged");
  }
}

TEST_F(RegistryFileTest, DamagedFileNamesTheFileAndLine) {
  // Damage counts wherever it stands: the damaged values lie in the SOFTWARE key, not in the one
  // asked for, yet the read throws instead of giving "#Reg". Nine digits are too many for a dword,
  // and a hex byte needs two.
  const std::string files[] = {
      "",
      "[HKEY_LOCAL_MACHINE\\SOFTWARE]\n",
      "REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\n",
      "REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE]\n\n\"PathServidor\"=dword:123456789\n",
      "REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE]\n\"PathServidor\"=hex:6\n",
      "REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE]\n\"PathServidor\"=hex(1:61\n",
      "REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE]\n\"PathServidor\"=hex:61,\\",
      "REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE]\n\"PathServidor\"=\"open\n",
      "REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE]\n\"PathServidor\" \"x\"\n",
      "REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE]\nPathServidor=\"x\"\n",
      "\xFF\xFE\x00",
  };
  for (const auto& file : files) {
    WriteBytes(file);
    std::string value = "unchanged";
    try {
      platform::ReadRegistryString("SOFTWARE\\Colbrena\\Vistrano", "PathServidor", value);
      ADD_FAILURE() << "no error for " << file;
    } catch (const platform::RegistryError& e) {
      // The line number itself is not compared, only the text leading up to it.
      EXPECT_NE(std::string(e.what()).find("Registry file '" + path_.string() + "', line "),
                std::string::npos)
          << e.what();
    }
    EXPECT_EQ(value, "unchanged");
  }
}

TEST(RegistryFilePath, EnvironmentOverridesTheDefault) {
  ::unsetenv("PELMARIN_REGISTRY");
  EXPECT_EQ(platform::RegistryFilePath(), "/etc/pelmarin/registry.reg");
  ::setenv("PELMARIN_REGISTRY", "", 1);
  // An empty variable counts as an unset one.
  EXPECT_EQ(platform::RegistryFilePath(), "/etc/pelmarin/registry.reg");
  ::setenv("PELMARIN_REGISTRY", "/tmp/x.reg", 1);
  EXPECT_EQ(platform::RegistryFilePath(), "/tmp/x.reg");
  ::unsetenv("PELMARIN_REGISTRY");
}

}  // namespace
