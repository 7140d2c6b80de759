/*
 * Checks how a program's path becomes a title, and that the running program finds its own path.
 */
#include "platform/program_file.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace {

TEST(ApplicationTitle, NameWithoutFolderAndExtensionRestLowered) {
  // The name ends at its first dot, so Pel.Marin.exe gives Pel; accented Windows-1252 capitals
  // after the first letter are lowered too.
  const std::pair<std::string, std::string> cases[] = {
      {"/usr/bin/pelmarin", "pelmarin"},
      {"C:\\Vistrano\\PELMARIN.EXE", "Pelmarin"},
      {"C:\\a.b\\Pel.Marin.exe", "Pel"},
      {"\xC9LAN\xC7\x8A", "\xC9lan\xE7\x9A"},
      {"/opt/x/", ""},
      {"", ""},
  };
  for (const auto& [path, title] : cases)
    EXPECT_EQ(platform::ApplicationTitle(path), title) << path;
}

TEST(ProgramFilePath, IsThisProgram) {
  const std::string path = platform::ProgramFilePath();
  ASSERT_FALSE(path.empty());
  EXPECT_NE(path.find("platform_tests"), std::string::npos) << path;
}

}  // namespace
