/*
 * Checks how FindLostLeadingZeros recognises a table whose codes lost their leading zero, first on
 * small hand-made tables and then on the published one. The second test takes the zeros off the
 * fixture itself and compares the count with one made independently from the intact text.
 */
#include "update/lost_zeros.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ibpt/lines.h"
#include "support/files.h"
#include "support/ibpt_text.h"

namespace update {
namespace {

TEST(LostLeadingZerosTest, SevenDigitCodesWithoutTheEarlyChapters) {
  // The first line is taken as the header whatever it holds: in "header alone" a seven-digit code
  // stands there and is not counted.
  const std::string header = "codigo;ex;tipo;descricao;nacionalfederal";
  const struct {
    const char* name;
    std::vector<std::string> lines;
    std::size_t codes;  // 0 = not found
    std::string example;
  } cases[] = {
      {"published", {header, "00000000;;0;a;1", "01012100;;0;a;1", "22021000;;0;a;1"}, 0, ""},
      {"stripped",
       {header, "0;;0;a;1", "1012100;;0;a;1", " 1012900 ;;0;a;1", "22021000;;0;a;1", "101;;2;s;1"},
       2,
       "1012100"},
      // A stray 7-digit code beside codes of chapters 01 to 09 is a shop's own line.
      {"stray", {header, "1234567;;0;a;1", "01012100;;0;a;1"}, 0, ""},
      {"later chapters only", {header, "22021000;;0;a;1", "33051000;;0;a;1"}, 0, ""},
      {"header alone", {"1012100;;0;a;1"}, 0, ""},
      {"not digits", {header, "1012.10;;0;a;1", "ABCDEFG;;0;a;1"}, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<LostLeadingZeros> found =
        FindLostLeadingZeros(ibpt::Lines(pelmarin_testing::TextOfLines(c.lines)));
    if (c.codes == 0) {
      // The message is evaluated only when the check fails, which is when found holds a value to
      // dereference.
      EXPECT_FALSE(found) << found->codes;
      continue;
    }
    ASSERT_TRUE(found);
    EXPECT_EQ(found->codes, c.codes);
    EXPECT_EQ(found->example, c.example);
  }
}

// The published table as a spreadsheet saves it once its codes were read as numbers: every code
// of chapters 01 to 09 is counted.
TEST(LostLeadingZerosTest, ThePublishedTableThroughASpreadsheet) {
  const std::string table =
      pelmarin_testing::ReadAll(PELMARIN_FIXTURES "/ibpt/TabelaIBPTax_26.1.E.csv");
  ASSERT_FALSE(table.empty());
  const ibpt::Lines lines(table);
  EXPECT_FALSE(FindLostLeadingZeros(lines));
  std::size_t early = 0;
  // Starts at 1 to pass the header. The size test keeps index 8 in range, and a ';' there means
  // the code has exactly eight characters: "01012100;" counts, while "00000000;" fails on its
  // second digit.
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (lines[i].size() > 8 && lines[i][0] == '0' && lines[i][1] != '0' && lines[i][8] == ';')
      ++early;
  }
  // Guards the comparison below, which would prove little on a fixture with hardly any early
  // codes.
  ASSERT_GT(early, 100u);
  const std::optional<LostLeadingZeros> found =
      FindLostLeadingZeros(ibpt::Lines(pelmarin_testing::WithoutLeadingZeros(table)));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->codes, early);
  EXPECT_EQ(found->example, "1012100");
}

}  // namespace
}  // namespace update
