// The command line's stand-ins for the window's lists: what they count, and the log's lines as
// the terminal gets them.
#include <cstdio>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "cli/console_lists.h"

namespace cli {
namespace {

TEST(ConsoleProgressList, CountsTheShownLinesThenTheAppendedOnes) {
  ProgressBar bar(false);
  ConsoleProgressList list(bar);
  const std::string_view file[] = {"header", "line 1"};
  list.ShowLines(file);
  list.Append("Caf\xE9");
  list.Append("");
  list.Append("Lapis");
  EXPECT_EQ(list.Count(), 5);

  // The walk starts a list of its own.
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
  list.Append("Borracha");
  EXPECT_EQ(list.Count(), 1);
  const std::string_view again[] = {"again"};
  list.ShowLines(again);
  EXPECT_EQ(list.Count(), 1);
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
