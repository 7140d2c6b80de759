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
  for (int i = 0; i < 200000; ++i) bytes.push_back(static_cast<char>(i % 256));
  const auto file = folder.Write("tabela.csv", bytes);
  EXPECT_EQ(ReadWholeFile(file.string()), bytes);
}

TEST(ReadWholeFileTest, MissingFileNamesFullPathAndSystemReason) {
  pelmarin_testing::TempFolder folder;
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(folder.Path());
  try {
    ReadWholeFile("sub/../nada.csv");
    FAIL() << "no error";
  } catch (const FileOpenError& e) {
    const std::string full = (folder.Path() / "nada.csv").string();
    EXPECT_EQ(std::string(e.what()),
              "Cannot open file \"" + full + "\". No such file or directory");
  }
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

TEST(ReadWholeFileTest, NameInWindows1252ReachesTheFile) {
  pelmarin_testing::TempFolder folder;
  const auto file = folder.Write("tabela-s\xC3\xA3o-paulo.csv", "h\r\n1;");
  const std::string cp1252Name = folder.Path().string() + "/tabela-s\xE3o-paulo.csv";
  EXPECT_EQ(ReadWholeFile(cp1252Name), "h\r\n1;");
  try {
    ReadWholeFile(folder.Path().string() + "/n\xE3o.csv");
    FAIL() << "no error";
  } catch (const FileOpenError& e) {
    EXPECT_NE(std::string(e.what()).find("/n\xE3o.csv\". No such file"), std::string::npos)
        << e.what();
  }
}

}  // namespace
}  // namespace update
