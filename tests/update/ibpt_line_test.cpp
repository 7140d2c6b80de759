/*
 * Passes single lines of text to SplitIbptLine and compares the code, the four percentages and the
 * mixed-marks flag with results written out by hand. Each LineCase in the table becomes its own
 * test and asks for ',' as separator; the test at the end asks for '.' to show the rewriting in
 * the other direction.
 */
#include "update/ibpt_line.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace update {
namespace {

struct LineCase {
  const char* name;
  std::string line;
  // A case that gives no sixth value leaves mixedDecimalMarks at its default, so only the cases
  // that expect mixed marks spell out true.
  IbptLineFields expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name where it would
// otherwise dump the parameter.
void PrintTo(const LineCase& c, std::ostream* out) { *out << c.name; }

class SplitIbptLineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(SplitIbptLineTest, GivesCodeAndFourPercentages) {
  const LineCase& c = GetParam();
  const IbptLineFields actual = SplitIbptLine(c.line, ',');
  EXPECT_EQ(actual.code, c.expected.code);
  EXPECT_EQ(actual.trib, c.expected.trib);
  EXPECT_EQ(actual.tribImp, c.expected.tribImp);
  EXPECT_EQ(actual.tribEst, c.expected.tribEst);
  EXPECT_EQ(actual.tribMun, c.expected.tribMun);
  EXPECT_EQ(actual.mixedDecimalMarks, c.expected.mixedDecimalMarks);
}

// Splitting at ';' takes piece 0 as the code and pieces 4 to 7 as the percentages, and quotes do
// not protect a semicolon. In SemicolonInDescriptionShifts the description breaks into "AB and
// CD", so piece 4 is CD" and 1.5 moves to the second percentage.
INSTANTIATE_TEST_SUITE_P(
    Lines, SplitIbptLineTest,
    ::testing::Values(
        LineCase{"NineFields", "A;B;C;D;1.5;2.25;3;0;X", {"A", "1,5", "2,25", "3", "0"}},
        LineCase{"BlanksTrimmed", " 1234 ;B;C;D; 7.85 ;1;2;3;", {"1234", "7,85", "1", "2", "3"}},
        LineCase{"OnlyFirstDotReplaced", "A;B;C;D;1.2.3;4;5;6;", {"A", "1,2.3", "4", "5", "6"}},
        LineCase{"EighthFieldNeedsSemicolon", "A;B;C;D;1;2;3;4", {"A", "1", "2", "3", ""}},
        LineCase{"ShortLine", "X;1;2", {"X", "", "", "", ""}},
        LineCase{"EmptyLine", "", {"", "", "", "", ""}},
        LineCase{"NoSemicolonIsNoCode", "01012100", {"", "", "", "", ""}},
        LineCase{"SemicolonInDescriptionShifts",
                 "A;;0;\"AB;CD\";1.5;2;3;4;5;",
                 {"A", "CD\"", "1,5", "2", "3"}},
        LineCase{
            "CodeKeepsInnerCharacters", "\t12.34 X\r;;;;1;2;3;4;", {"12.34 X", "1", "2", "3", "4"}},
        // Control characters are trimmed, Windows-1252 letters and the no-break space are not.
        LineCase{"HighBytesKept",
                 "\xA0"
                 "A\xC7;;;;\x01"
                 "5.\xE3\x1F;;;;",
                 {"\xA0"
                  "A\xC7",
                  "5,\xE3", "", "", ""}},
        LineCase{"DotAfterTrimmedBlanks", "A;;;; .5;.;1.5E2;1;", {"A", ",5", ",", "1,5E2", "1"}},
        // A spreadsheet's decimal commas read as the published dots do.
        LineCase{
            "CommaMarks", "A;;;;13,45; 0,5 ;4,1,2;1e2;", {"A", "13,45", "0,5", "4,1,2", "1e2"}},
        // Both marks on one line, or in one field: none is read, the texts stay as written.
        LineCase{"MixedMarksAcrossFields",
                 "A;;;;13.45;15,45;4.14;0;",
                 {"A", "13.45", "15,45", "4.14", "0", true}},
        LineCase{
            "MixedMarksInOneField", "A;;;;1.234,5;0;0;0;", {"A", "1.234,5", "0", "0", "0", true}},
        LineCase{"RealLine",
                 "01012100;;0;\"Reprodutores de ra\xE7"
                 "a pura\";0.00;0.00;0.00;0.00;01/01/2026;"
                 "31/01/2026;B0E2C7;26.1.E;IBPT/empresometro.com.br",
                 {"01012100", "0,00", "0,00", "0,00", "0,00"}}),
    [](const ::testing::TestParamInfo<LineCase>& param) { return std::string(param.param.name); });

// Only the first mark of a field changes: "1,2,3" becomes "1.2,3". That output holds both marks,
// yet mixedDecimalMarks stays false, because the flag speaks of the line as it was read.
TEST(SplitIbptLineTest, UsesTheSystemSeparatorInPlaceOfTheFirstMark) {
  const IbptLineFields dots = SplitIbptLine("A;;;;13.45;1.2.3;0;0;", '.');
  EXPECT_EQ(dots.trib, "13.45");
  EXPECT_EQ(dots.tribImp, "1.2.3");
  const IbptLineFields commas = SplitIbptLine("A;;;;13,45;1,2,3;0;0;", '.');
  EXPECT_EQ(commas.trib, "13.45");
  EXPECT_EQ(commas.tribImp, "1.2,3");
  EXPECT_FALSE(commas.mixedDecimalMarks);
}

}  // namespace
}  // namespace update
