// `pelmarin-cli info`, `dump` and `check`: the text of each value kind, CSV quoting, and the
// commands' output and exit codes on real tables.
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "cli/value_text.h"
#include "support/files.h"
#include "support/temp_folder.h"

namespace cli {
namespace {

const std::filesystem::path kFixtures = std::filesystem::path(PELMARIN_FIXTURES) / "paradox";

TEST(ValueText, EachKindAsTheDumpWritesIt) {
  using paradox::Value;
  struct Case {
    Value value;
    const char* text;
  };
  // Dates count days with 0001-01-01 as day 1, and times count milliseconds since midnight:
  // 40271005 is 39600000 (11 h) + 660000 (11 min) + 11005 (11.005 s). A timestamp joins both as
  // days * 86400000 + milliseconds. The Bytes case passes its length 3 explicitly, since its first
  // byte is NUL and would otherwise end the string at once.
  const Case cases[] = {
      {std::monostate{}, ""},
      {std::string("Pre\xE7o"), "Pre\xC3\xA7o"},  // Windows-1252 to UTF-8
      {std::int32_t{-42}, "-42"},
      {0.1, "0.1"},
      {7.85, "7.85"},
      {-222.22, "-222.22"},
      {1e21, "1e+21"},
      {true, "true"},
      {false, "false"},
      {paradox::Date{734452}, "2011-11-11"},
      {paradox::Time{40271005}, "11:11:11.005"},
      {paradox::Time{0}, "00:00:00.000"},
      {paradox::Timestamp{734452.0 * 86400000.0 + 40271000.0}, "2011-11-11 11:11:11.000"},
      {paradox::Bcd{"-222.22"}, "-222.22"},
      {paradox::Bytes{std::string("\x00\xAB\x10", 3)}, "00ab10"},
  };
  for (const Case& c : cases) EXPECT_EQ(ValueText(c.value), c.text);
}

// A comma, a double quote or a line break forces quoting, and inner quotes are doubled. Spaces
// alone do not, and an empty field stays empty rather than becoming a pair of quotes.
TEST(ValueText, CsvQuotesOnlyWhenNeeded) {
  EXPECT_EQ(CsvField("plain text"), "plain text");
  EXPECT_EQ(CsvField("a,b"), "\"a,b\"");
  EXPECT_EQ(CsvField("say \"hi\""), "\"say \"\"hi\"\"\"");
  EXPECT_EQ(CsvField("two\r\nlines"), "\"two\r\nlines\"");
  EXPECT_EQ(CsvField(""), "");
}

// An exitCode of -1 means the command could not be started or did not exit normally, so it matches
// none of the codes the tests expect.
struct CliRun {
  int exitCode = -1;
  std::string out;
};

CliRun RunCli(const std::string& arguments) {
  CliRun run;
  // The command line's English, whatever locale the tests run under.
  const std::string command = "LC_ALL=C " + std::string(PELMARIN_CLI) + " " + arguments + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  std::array<char, 4096> buffer{};
  std::size_t n = 0;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
    run.out.append(buffer.data(), n);
  const int status = ::pclose(pipe);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// Wraps the path in single quotes for the shell, which works as long as the path itself contains
// no single quote.
std::string Fixture(const char* folder, const char* name) {
  return "'" + (kFixtures / folder / name).string() + "'";
}

TEST(InspectCommands, CheckExitCodeSaysWhetherTheTableIsClean) {
  const CliRun clean = RunCli("check " + Fixture("paradoxdriver_v7", "CUSTOMER.DB"));
  EXPECT_EQ(clean.exitCode, 0) << clean.out;
  const CliRun missingIndex = RunCli("check " + Fixture("paradoxdriver_v3", "STATES.DB"));
  EXPECT_EQ(missingIndex.exitCode, 1);
  EXPECT_NE(missingIndex.out.find("STATES.DB: the primary index (.PX) is missing"),
            std::string::npos)
      << missingIndex.out;

  // A block hint left where its record was before it moved, as the original engine leaves them:
  // shown as a note, and the table is clean. (X06 entries: City 15, CustNo 4, hint 2, from 0x806.)
  const pelmarin_testing::TempFolder temp;
  pelmarin_testing::CopyFamily(kFixtures / "paradoxdriver_v7", "CUSTOMER", temp.Path());
  {
    std::fstream x(temp.Path() / "CUSTOMER.X06", std::ios::in | std::ios::out | std::ios::binary);
    x.seekg(0x806 + 20);
    const char block = static_cast<char>(x.get());
    x.seekp(0x806 + 20);
    x.put(block == 1 ? '\x02' : '\x01');
  }
  const CliRun stale = RunCli("check '" + (temp.Path() / "CUSTOMER.DB").string() + "'");
  EXPECT_EQ(stale.exitCode, 0) << stale.out;
  EXPECT_EQ(stale.out.rfind("note: CUSTOMER.X06: 1 of the ", 0), 0u) << stale.out;
}

TEST(InspectCommands, DumpWritesAHeaderRowThenOneRowPerRecordInIndexOrder) {
  const CliRun dump = RunCli("dump --index city " + Fixture("paradoxdriver_v7", "CUSTOMER.DB"));
  ASSERT_EQ(dump.exitCode, 0) << dump.out;
  EXPECT_EQ(dump.out.rfind("CustNo,FirstName,LastName,EMail,Street,City,State/Prov,Zip/Postal "
                           "Code,Comments,DateEntered\r\n12,Frotus,Tortullia,",
                           0),
            0u)
      << dump.out.substr(0, 200);
  const CliRun states = RunCli("dump " + Fixture("paradoxdriver_v3", "STATES.DB"));
  ASSERT_EQ(states.exitCode, 0) << states.out;
  EXPECT_EQ(states.out.substr(0, 46), "Abv,State,Zip From,Zip To\r\nAK,Alaska,995,999\r\n");
  // Text in a code page whose letters Windows-1252 lacks is shown as that code page writes it.
  const CliRun cyrillic = RunCli("dump " + Fixture("rparadox", "of_cp866.db"));
  ASSERT_EQ(cyrillic.exitCode, 0) << cyrillic.out.substr(0, 200);
  EXPECT_NE(cyrillic.out.find(",\u041F\u043E\u043B\u0443\u0447\u0435\u043D\u043E 29.09.2000 "
                              "\u043E\u0442 170 \u041C\u041E\u041B,"),
            std::string::npos)
      << cyrillic.out.substr(0, 400);
}

TEST(InspectCommands, InfoDescribesFieldsAndIndexes) {
  const CliRun info = RunCli("info " + Fixture("paradoxdriver_v7", "AREACODES.DB"));
  ASSERT_EQ(info.exitCode, 0) << info.out;
  for (const char* line : {"Level: 7 (file version 12)\n", "Block size: 16384\n", "Records: 370\n",
                           "Sort order: DBWINUS0 (0x4C)\n", "Key fields: AC\n"}) {
    EXPECT_NE(info.out.find(line), std::string::npos) << line << "\n" << info.out;
  }
  EXPECT_NE(info.out.find("  ste: State; maintained, ascending"), std::string::npos) << info.out;
}

TEST(InspectCommands, EngineErrorsGoToStderrWithExitCodeOne) {
  const CliRun encrypted = RunCli("dump " + Fixture("paradoxdriver_encrypted", "encrypted.db"));
  EXPECT_EQ(encrypted.exitCode, 1);
  EXPECT_EQ(encrypted.out, "encrypted.db: the table is password-protected\n");
  const CliRun noIndex =
      RunCli("dump --index Nowhere " + Fixture("paradoxdriver_v7", "CUSTOMER.DB"));
  EXPECT_EQ(noIndex.exitCode, 1);
  EXPECT_NE(noIndex.out.find("no index named 'Nowhere'"), std::string::npos) << noIndex.out;
}

// An index whose blocks list fewer entries than the table has records would dump only part of
// the table: the dump fails instead, naming the index and its file, and writes no row.
TEST(InspectCommands, DumpRefusesAnIndexThatCannotLeadToEveryRecord) {
  namespace fs = std::filesystem;
  const pelmarin_testing::TempFolder temp;
  const fs::path& folder = temp.Path();
  for (const char* name :
       {"CUSTOMER.DB", "CUSTOMER.PX", "CUSTOMER.MB", "CUSTOMER.X06", "CUSTOMER.Y06"}) {
    fs::copy_file(kFixtures / "paradoxdriver_v7" / name, folder / name);
    fs::permissions(folder / name, fs::perms::owner_write, fs::perm_options::add);
  }
  {
    // The first block of the X file (block 1, after a 0x800-byte header) one entry short.
    std::fstream x(folder / "CUSTOMER.X06", std::ios::in | std::ios::out | std::ios::binary);
    unsigned char bytes[2];
    x.read(reinterpret_cast<char*>(bytes), 2);
    const int recordSize = bytes[0] | (bytes[1] << 8);
    x.seekg(0x800 + 4);
    x.read(reinterpret_cast<char*>(bytes), 2);
    const int size = (bytes[0] | (bytes[1] << 8)) - recordSize;
    bytes[0] = static_cast<unsigned char>(size & 0xFF);
    bytes[1] = static_cast<unsigned char>(size >> 8);
    x.seekp(0x800 + 4);
    x.write(reinterpret_cast<const char*>(bytes), 2);
  }
  const CliRun dump = RunCli("dump --index City '" + (folder / "CUSTOMER.DB").string() + "'");
  EXPECT_EQ(dump.exitCode, 1);
  EXPECT_EQ(dump.out.rfind("CUSTOMER.X06: the index 'City' is damaged and cannot be walked: ", 0),
            0u)
      << dump.out;
  EXPECT_EQ(dump.out.find("CustNo"), std::string::npos) << dump.out;
}

// Without its .MB a table still dumps: every other column, each BLOB kept in the missing file
// marked, a BLOB that fits its record as it is, and a note saying so.
TEST(InspectCommands, DumpWithoutTheMbShowsEveryOtherColumnAndMarksItsBlobs) {
  const pelmarin_testing::TempFolder temp;
  pelmarin_testing::CopyFamily(kFixtures / "paradoxdriver_v7", "CUSTOMER", temp.Path());
  std::filesystem::remove(temp.Path() / "CUSTOMER.MB");
  const CliRun dump = RunCli("dump '" + (temp.Path() / "CUSTOMER.DB").string() + "'");
  EXPECT_EQ(dump.exitCode, 0) << dump.out;
  EXPECT_EQ(dump.out.rfind("Note: CUSTOMER.MB is missing: every other column is shown, and each "
                           "value of Comments kept in it is shown as \"[BLOB not read: no "
                           "CUSTOMER.MB]\"\n",
                           0),
            0u)
      << dump.out;
  EXPECT_NE(dump.out.find("\r\n1,Luke,Justice,luke@fun.com,4-976 Sugarloaf Hwy,Santa Cruz,CA,94766,"
                          "Small comment (less 100 symbols),1996-02-02\r\n"
                          "2,Frank,Mallory,fmallory@freeport.org,PO Box Z-547,Los Gatos,CA,94766,"
                          "[BLOB not read: no CUSTOMER.MB],1996-02-16\r\n"),
            std::string::npos)
      << dump.out;
  EXPECT_EQ(std::count(dump.out.begin(), dump.out.end(), '\r'), 21) << dump.out;
}

}  // namespace
}  // namespace cli
