// The command line's stand-ins for the window's lists: what they hold, and the log's lines as
// the terminal gets them.
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/console_lists.h"

namespace cli {
namespace {

TEST(ConsoleProgressList, HoldsTheAssignedLinesThenTheAppendedOnes) {
  ProgressBar bar(false);
  ConsoleProgressList list(bar);
  list.Assign({"header", "line 1"});
  list.Append("Caf\xE9");
  list.Append("");
  list.Append("Lapis");
  EXPECT_EQ(list.Count(), 5);
  const std::vector<std::string> expected = {"header", "line 1", "Caf\xE9", "", "Lapis"};
  for (std::size_t i = 0; i < expected.size(); ++i)
    EXPECT_EQ(list.Item(static_cast<int>(i)), expected[i]) << i;
  EXPECT_THROW(list.Item(5), std::out_of_range);
  EXPECT_THROW(list.Item(-1), std::out_of_range);

  // The walk starts a list of its own.
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
  list.Append("Borracha");
  EXPECT_EQ(list.Item(0), "Borracha");
  list.Assign({"again"});
  EXPECT_EQ(list.Count(), 1);
  EXPECT_EQ(list.Item(0), "again");
}

TEST(ConsoleLogList, WritesEachLineInUtf8) {
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  WriteLine(out, "OK - NCM : [96081000] - Prod : 1 - Caneta");
  WriteLine(out, "1 - Ma\xE7\xE3 n\xE3o atualizado \x80");
  WriteLine(out, "");
  std::rewind(out);
  std::string text;
  for (int c = std::fgetc(out); c != EOF; c = std::fgetc(out)) text += static_cast<char>(c);
  std::fclose(out);
  EXPECT_EQ(text,
            "OK - NCM : [96081000] - Prod : 1 - Caneta\n"
            "1 - Ma\xC3\xA7\xC3\xA3 n\xC3\xA3o atualizado \xE2\x82\xAC\n"
            "\n");
}

}  // namespace
}  // namespace cli
