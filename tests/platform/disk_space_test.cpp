#include <gtest/gtest.h>

#include <filesystem>

#include "platform/disk_space.h"
#include "support/temp_folder.h"

namespace platform {
namespace {

using pelmarin_testing::TempFolder;

// A reserve takes its room from the disk at once and gives it back when released; one larger than
// the disk leaves nothing behind. Other programs on a shared machine move the free space a little
// meanwhile: the figures are compared with some slack.
TEST(SpaceReserveTest, TakesItsRoomAtOnceAndGivesItBack) {
  TempFolder folder;
  const std::filesystem::path file = folder.Path() / "reserve";
  constexpr std::uint64_t kBytes = std::uint64_t{8} << 20;
  const DiskSpace before = FreeSpace(folder.Path());
  ASSERT_GT(before.unit, 0u);
  if (before.available < 4 * kBytes) GTEST_SKIP() << "less than 32 MiB free here";
  {
    SpaceReserve reserve;
    ASSERT_TRUE(reserve.Take(file, kBytes));
    EXPECT_TRUE(reserve.Held());
    EXPECT_GE(std::filesystem::file_size(file), kBytes);
    const DiskSpace held = FreeSpace(folder.Path());
    EXPECT_LT(held.available + kBytes / 2, before.available);
    reserve.Release();
    EXPECT_FALSE(reserve.Held());
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_GT(FreeSpace(folder.Path()).available + kBytes / 2, before.available);
    // Destroyed while held: released all the same.
    ASSERT_TRUE(reserve.Take(file, kBytes));
  }
  EXPECT_FALSE(std::filesystem::exists(file));

  SpaceReserve tooLarge;
  EXPECT_FALSE(tooLarge.Take(file, before.available * 4 + (std::uint64_t{1} << 40)));
  EXPECT_FALSE(tooLarge.Held());
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(SameFileSystemTest, TellsAFolderOnTheSameDiskFromNone) {
  TempFolder folder;
  std::filesystem::create_directory(folder.Path() / "inner");
  EXPECT_TRUE(SameFileSystem(folder.Path(), folder.Path() / "inner"));
  EXPECT_FALSE(SameFileSystem(folder.Path(), folder.Path() / "missing"));
}

}  // namespace
}  // namespace platform
