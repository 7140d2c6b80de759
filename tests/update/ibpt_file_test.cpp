#include "update/ibpt_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <fstream>
#include <string>
#include <vector>

#include "support/temp_folder.h"
#include "update/errors.h"

namespace update {
namespace {

TEST(ReadWholeFileTest, ReadsEveryByteAsItStands) {
  pelmarin_testing::TempFolder folder;
  std::string bytes;
  // Runs through all 256 byte values again and again, so NUL, CR and LF must come back unchanged.
  for (int i = 0; i < 200000; ++i) bytes.push_back(static_cast<char>(i % 256));
  const auto file = folder.Write("tabela.csv", bytes);
  EXPECT_EQ(ReadWholeFile(file.string()), bytes);
}

TEST(ReadWholeFileTest, MissingFileNamesFullPathAndSystemReason) {
  pelmarin_testing::TempFolder folder;
  const auto cwd = std::filesystem::current_path();
  // The relative name is resolved against this folder; the message must show it with "sub/.."
  // already taken out, although no "sub" exists.
  std::filesystem::current_path(folder.Path());
  try {
    ReadWholeFile("sub/../nada.csv");
    FAIL() << "no error";
  } catch (const FileOpenError& e) {
    const std::string full = (folder.Path() / "nada.csv").string();
    EXPECT_EQ(std::string(e.what()),
              "Cannot open file \"" + full + "\". No such file or directory");
  }
  // The current directory belongs to the whole process and would otherwise carry over into later
  // tests.
  std::filesystem::current_path(cwd);
}

// Nothing but a regular file of a sane size is read: a pipe without a writer would wait for ever,
// a device would be read until memory runs out.
TEST(ReadWholeFileTest, RefusesWhatIsNoRegularFileOrTooLargeBeforeReading) {
  pelmarin_testing::TempFolder folder;
  const auto fifo = folder.Path() / "pipe.csv";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto huge = folder.Path() / "huge.csv";
  { std::ofstream out(huge, std::ios::binary); }
  std::filesystem::resize_file(huge, kLargestIbptFile + 1);  // sparse: nothing is written
  const struct {
    std::string path;
    std::string reason;
  } cases[] = {
      {folder.Path().string(), "It is not a regular file"},
      {fifo.string(), "It is not a regular file"},
      {"/dev/zero", "It is not a regular file"},
      {huge.string(), "It is larger than 16 MiB, many times what any IBPT table holds"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    try {
      ReadWholeFile(c.path);
      FAIL() << "no error";
    } catch (const FileOpenError& e) {
      EXPECT_EQ(std::string(e.what()), "Cannot open file \"" + c.path + "\". " + c.reason);
    }
  }
}

// Every character of a name reaches the system, those Windows-1252 lacks too; the message names
// the file in Windows-1252, or as its UTF-8 bytes where the code page has no such character.
TEST(ReadWholeFileTest, EveryCharacterOfTheNameReachesTheFile) {
  pelmarin_testing::TempFolder folder;
  for (const char* name : {"tabela-s\xC3\xA3o-paulo.csv", "tabela-\xE6\x97\xA5-\xCE\xA9.csv"}) {
    EXPECT_EQ(ReadWholeFile(folder.Write(name, "h\r\n1;")), "h\r\n1;") << name;
  }
  const struct {
    const char* name;
    const char* said;
  } missing[] = {{"n\xC3\xA3o.csv", "/n\xE3o.csv\". No such file"},
                 {"\xE6\x97\xA5.csv", "/\xE6\x97\xA5.csv\". No such file"}};
  for (const auto& m : missing) {
    try {
      ReadWholeFile(folder.Path() / std::filesystem::u8path(m.name));
      ADD_FAILURE() << "no error for " << m.name;
    } catch (const FileOpenError& e) {
      EXPECT_NE(std::string(e.what()).find(m.said), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace update
