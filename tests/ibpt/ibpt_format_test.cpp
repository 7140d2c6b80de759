// The IBPT format unit: real and damaged lines through the reader, a file's lines, and the writer
// against the published table itself.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "ibpt/layout.h"
#include "ibpt/lines.h"
#include "ibpt/reader.h"
#include "ibpt/writer.h"
#include "support/files.h"
#include "tables/float_text.h"

namespace ibpt {
namespace {

// One line as the update reads it, with a "," as this system's separator.
struct LineCase {
  // Also the test's name suffix, so it must be unique and made of letters and digits only.
  const char* name;
  std::string line;
  LineFields fields;
  // The defaults from here on let a case stop early: whatever it leaves out is expected to be None
  // or empty.
  LineRates rates = LineRates::None;
  std::string description = {};
  // The skip's detail the line earns: NotANumberText, OutOfRangeText, MarkedRatesText.
  std::string notANumber = {};
  // Rates that read as numbers but lie outside 0 to 1000, both bounds being allowed.
  std::string outOfRange = {};
  // Rates written with a decimal mark, whether or not they read as numbers: "1,2.3" is listed,
  // "1e20" is not.
  std::string marked = {};
};

// GoogleTest finds this by the type's namespace and prints the case's name on a failure, in place
// of the struct's raw bytes.
void PrintTo(const LineCase& c, std::ostream* out) { *out << c.name; }

class LineTest : public ::testing::TestWithParam<LineCase> {};

// The line is split once, and the verdict and the three details come from the split fields; only
// Description goes back to the raw line. The details get the rates without the mixed-marks flag,
// so for 13.45 beside 15,45 only "13.45" is reported as no number: the other reads well with a ","
// separator.
TEST_P(LineTest, GivesFieldsDescriptionVerdictAndDetails) {
  const LineCase& c = GetParam();
  const LineFields fields = SplitLine(c.line, ',');
  EXPECT_EQ(fields.code, c.fields.code);
  EXPECT_EQ(fields.rates, c.fields.rates);
  EXPECT_EQ(fields.mixedDecimalMarks, c.fields.mixedDecimalMarks);
  EXPECT_EQ(RatesOfLine(fields, ','), c.rates);
  EXPECT_EQ(Description(c.line), c.description);
  EXPECT_EQ(NotANumberText(fields.rates, ','), c.notANumber);
  EXPECT_EQ(OutOfRangeText(fields.rates, ','), c.outOfRange);
  EXPECT_EQ(MarkedRatesText(fields.rates), c.marked);
}

// Fields five to eight are the rates and the fourth is the description, so a line needs eight ";"
// for all four rates. A blank rate makes the verdict None but is named in no detail, and so does a
// missing code beside four good rates. Some literals are cut in two after an escape such as \xE7
// because a hex escape takes in every hex digit that follows, and the "a" of the next letter would
// be one.
INSTANTIATE_TEST_SUITE_P(
    Lines, LineTest,
    ::testing::Values(
        LineCase{"RealLine",
                 "01012100;;0;\"Reprodutores de ra\xE7"
                 "a pura\";0.00;0.00;0.00;0.00;01/01/2026;"
                 "31/01/2026;B0E2C7;26.1.E;IBPT/empresometro.com.br",
                 {"01012100", {"0,00", "0,00", "0,00", "0,00"}},
                 LineRates::Usable,
                 "Reprodutores de ra\xE7"
                 "a pura",
                 "",
                 "",
                 "nacionalfederal \"0,00\", importadosfederal \"0,00\", estadual \"0,00\", "
                 "municipal \"0,00\""},
        LineCase{"NineFields",
                 "A;B;C;D;1.5;2.25;3;0;X",
                 {"A", {"1,5", "2,25", "3", "0"}},
                 LineRates::Usable,
                 "D",
                 "",
                 "",
                 "nacionalfederal \"1,5\", importadosfederal \"2,25\""},
        LineCase{"BlanksTrimmed",
                 " 1234 ;B;C; D ; 7.85 ;1;2;3;",
                 {"1234", {"7,85", "1", "2", "3"}},
                 LineRates::Usable,
                 "D",
                 "",
                 "",
                 "nacionalfederal \"7,85\""},
        // The description loses its quotes, and a doubled one inside stands for one.
        LineCase{"QuotedDescription",
                 "A;;0; \"Ex \"\"01\"\" \x96 outros\" ;1;2;3;4;",
                 {"A", {"1", "2", "3", "4"}},
                 LineRates::Usable,
                 "Ex \"01\" \x96 outros"},
        LineCase{"OnlyFirstDotReplaced",
                 "A;B;C;D;1.2.3;4;5;6;",
                 {"A", {"1,2.3", "4", "5", "6"}},
                 LineRates::None,
                 "D",
                 "nacionalfederal \"1,2.3\"",
                 "",
                 "nacionalfederal \"1,2.3\""},
        // The text after the last ";" is never a field: the municipal share needs its ";".
        LineCase{"EighthFieldNeedsSemicolon",
                 "A;B;C;D;1;2;3;4",
                 {"A", {"1", "2", "3", ""}},
                 LineRates::None,
                 "D"},
        LineCase{"ShortLine", "X;1;2", {"X", {"", "", "", ""}}},
        LineCase{"EmptyLine", "", {"", {"", "", "", ""}}},
        LineCase{"NoSemicolonIsNoCode", "01012100", {"", {"", "", "", ""}}},
        LineCase{"NoCode", ";;0;\"x\";1;2;3;4;", {"", {"1", "2", "3", "4"}}, LineRates::None, "x"},
        // A ";" inside a description shifts every later column, as it always did.
        LineCase{"SemicolonInDescriptionShifts",
                 "A;;0;\"AB;CD\";1.5;2;3;4;5;",
                 {"A", {"CD\"", "1,5", "2", "3"}},
                 LineRates::None,
                 "\"AB",
                 "nacionalfederal \"CD\"\"",
                 "",
                 "importadosfederal \"1,5\""},
        LineCase{"CodeKeepsInnerCharacters",
                 "\t12.34 X\r;;;;1;2;3;4;",
                 {"12.34 X", {"1", "2", "3", "4"}},
                 LineRates::Usable},
        // Control characters are trimmed, Windows-1252 letters and the no-break space are not.
        LineCase{"HighBytesKept",
                 "\xA0"
                 "A\xC7;;;;\x01"
                 "5.\xE3\x1F;;;;",
                 {"\xA0"
                  "A\xC7",
                  {"5,\xE3", "", "", ""}},
                 LineRates::None,
                 "",
                 "nacionalfederal \"5,\xE3\"",
                 "",
                 "nacionalfederal \"5,\xE3\""},
        LineCase{"DotAfterTrimmedBlanks",
                 "A;;;; .5;.;1.5E2;1;",
                 {"A", {",5", ",", "1,5E2", "1"}},
                 LineRates::None,
                 "",
                 "importadosfederal \",\"",
                 "",
                 "nacionalfederal \",5\", importadosfederal \",\", estadual \"1,5E2\""},
        // A spreadsheet's decimal commas read as the published dots do.
        LineCase{"CommaMarks",
                 "A;;;;13,45; 0,5 ;4,1,2;1e2;",
                 {"A", {"13,45", "0,5", "4,1,2", "1e2"}},
                 LineRates::None,
                 "",
                 "estadual \"4,1,2\"",
                 "",
                 "nacionalfederal \"13,45\", importadosfederal \"0,5\", estadual \"4,1,2\""},
        // Both marks on one line, or in one field: none is read, the texts stay as written.
        LineCase{"MixedMarksAcrossFields",
                 "A;;;;13.45;15,45;4.14;0;",
                 {"A", {"13.45", "15,45", "4.14", "0"}, true},
                 LineRates::None,
                 "",
                 "nacionalfederal \"13.45\"",
                 "",
                 "nacionalfederal \"13.45\", importadosfederal \"15,45\", estadual \"4.14\""},
        LineCase{"MixedMarksInOneField",
                 "A;;;; 1.234,5 ;0;0;0;",
                 {"A", {"1.234,5", "0", "0", "0"}, true},
                 LineRates::None,
                 "",
                 "nacionalfederal \"1.234,5\"",
                 "",
                 "nacionalfederal \"1.234,5\""},
        LineCase{"NotANumber",
                 "33051000;;0;\"Xampus\";12.5x;1.00;1.00;1.00;",
                 {"33051000", {"12,5x", "1,00", "1,00", "1,00"}},
                 LineRates::None,
                 "Xampus",
                 "nacionalfederal \"12,5x\"",
                 "",
                 "nacionalfederal \"12,5x\", importadosfederal \"1,00\", estadual \"1,00\", "
                 "municipal \"1,00\""},
        LineCase{"BlankRates",
                 "04012010;;0;\"Leite\";;;;",
                 {"04012010", {"", "", "", ""}},
                 LineRates::None,
                 "Leite"},
        // Numbers no tax rate can be: stored, they would reach every receipt.
        LineCase{"Huge",
                 "A;;;;1e20;1;1;1;",
                 {"A", {"1e20", "1", "1", "1"}},
                 LineRates::OutOfRange,
                 "",
                 "",
                 "nacionalfederal \"1e20\""},
        LineCase{"Negative",
                 "A;;;;1;1;-5;1;",
                 {"A", {"1", "1", "-5", "1"}},
                 LineRates::OutOfRange,
                 "",
                 "",
                 "estadual \"-5\""},
        LineCase{"JustAboveTheBound",
                 "A;;;;1;1;1;1000.01;",
                 {"A", {"1", "1", "1", "1000,01"}},
                 LineRates::OutOfRange,
                 "",
                 "",
                 "municipal \"1000,01\"",
                 "municipal \"1000,01\""},
        LineCase{"BothBoundsInside",
                 "A;;;;0;1000;0.00;1000.00;",
                 {"A", {"0", "1000", "0,00", "1000,00"}},
                 LineRates::Usable,
                 "",
                 "",
                 "",
                 "estadual \"0,00\", municipal \"1000,00\""},
        // Beyond a double's range the text is no number at all.
        LineCase{"BeyondADouble",
                 "A;;;;1e400;1;1;1;",
                 {"A", {"1e400", "1", "1", "1"}},
                 LineRates::None,
                 "",
                 "nacionalfederal \"1e400\""}),
    [](const ::testing::TestParamInfo<LineCase>& param) { return std::string(param.param.name); });

// The same rule with "." as the separator: in each field only the first mark is replaced, so
// "1,2,3" becomes "1.2,3" while "1.2.3" stays as it was. These cases run apart from the table
// above, whose lines are all split with ",".
TEST(LineTest, UsesTheSystemSeparatorInPlaceOfTheFirstMark) {
  const LineFields dots = SplitLine("A;;;;13.45;1.2.3;0;0;", '.');
  EXPECT_EQ(dots.rates[0], "13.45");
  EXPECT_EQ(dots.rates[1], "1.2.3");
  const LineFields commas = SplitLine("A;;;;13,45;1,2,3;0;0;", '.');
  EXPECT_EQ(commas.rates[0], "13.45");
  EXPECT_EQ(commas.rates[1], "1.2,3");
  // The flag is about the line as written. It held commas only, so it is not mixed, even though
  // the replaced text "1.2,3" now shows both marks.
  EXPECT_FALSE(commas.mixedDecimalMarks);
  EXPECT_EQ(RatesOfLine(SplitLine("A;;;;13,45;1;0;0;", '.'), '.'), LineRates::Usable);
}

// A break ends a line and does not start another, so "a\r\nb\r\n" is two lines, while "\n" alone
// is one empty line. CR LF is one break but LF CR is two, which is why "a\n\rb" has an empty line
// in the middle.
TEST(LinesTest, BreaksAtCrLfAndCrLfAndStopsAtNul) {
  struct Case {
    std::string bytes;
    std::vector<std::string> lines;
  };
  // The cases with a NUL give their length, since a string built from the bare literal would end
  // at the NUL and never test it. A byte order mark stays part of the first line, and the byte
  // 0x85 is text and not a break.
  const Case cases[] = {
      {"", {}},
      {"header", {"header"}},
      {"header\r\n", {"header"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\nb", {"a", "b"}},
      {"a\rb\r", {"a", "b"}},
      {"a\n\rb", {"a", "", "b"}},
      {"a\r\rb", {"a", "", "b"}},
      {"a\r\n\r\nb", {"a", "", "b"}},
      {"\n", {""}},
      {"\r\n\r\n", {"", ""}},
      {std::string("a\nb\0c\nd", 7), {"a", "b"}},
      {std::string("\0a\n", 3), {}},
      {"\xEF\xBB\xBFh\r\n1;\x85\x93\r\n", {"\xEF\xBB\xBFh", "1;\x85\x93"}},
  };
  for (const Case& c : cases) {
    const Lines lines(c.bytes);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.end()), c.lines)
        << ::testing::PrintToString(c.bytes);
    // CountLines works from the bytes alone and has to agree with Lines on every case, the NUL
    // ones included.
    EXPECT_EQ(CountLines(c.bytes), c.lines.size()) << ::testing::PrintToString(c.bytes);
  }
}

TEST(LinesTest, KeepsItsLinesWhenMoved) {
  // A file short enough to sit inside a string's own bytes, which a move would copy elsewhere.
  Lines lines(std::string("h\r\na;b"));
  // Both ways of moving are tried, construction here and assignment below. A line that still
  // pointed into the old object's six bytes would be left dangling by either.
  Lines moved(std::move(lines));
  Lines assigned;
  assigned = std::move(moved);
  // An ASSERT, because the two lookups below need both lines to be there.
  ASSERT_EQ(assigned.size(), 2u);
  EXPECT_EQ(assigned[0], "h");
  EXPECT_EQ(assigned[1], "a;b");
}

// A file's verdict is the best one among its lines after the first: one usable line is enough, and
// out of range counts only when no line is usable. The header is skipped by its place and not by
// its text, so a file whose only line holds good rates still gives None.
TEST(FileRatesTest, TheHeaderNeverCountsAndOneUsableLineMakesATable) {
  const std::string header = HeaderLine();
  const struct {
    const char* name;
    std::string text;
    FileRates rates;
  } cases[] = {
      {"empty", "", FileRates::None},
      {"header alone", header, FileRates::None},
      {"a line of rates as the header", "22021000;;0;x;1;1;1;1;\r\n", FileRates::None},
      {"no rates", header + "\r\na;b;c\r\n\r\n;;;;1;1;1;1;\r\n", FileRates::None},
      {"only out of range", header + "\r\nA;;;;1e20;1;1;1;\r\nB;;;;x;1;1;1;\r\n",
       FileRates::OnlyOutOfRange},
      {"one usable among the rest",
       header + "\r\nA;;;;1e20;1;1;1;\r\nB;;;;1.5;2,5;1;1;\r\nC;;;;1;1;1;1;\r\n",
       FileRates::Usable},
  };
  // In the last case A is out of range, B mixes "1.5" with "2,5" and so gives nothing, and C alone
  // makes the file usable. In the "no rates" case the line with four good rates fails for want of
  // a code.
  for (const auto& c : cases) {
    EXPECT_EQ(RatesOfFile(Lines(c.text), ','), c.rates) << c.name;
  }
}

// The sample line has 13 pieces and 12 semicolons. FieldCount and FieldFromEnd take the text after
// the last ";" as a piece, FieldAt does not, so the last column can be reached only from the end.
TEST(LayoutTest, CutsFieldsFromEitherEnd) {
  const std::string_view line = "c;e;t;d;1;2;3;4;v1;v2;k;ver;src";
  EXPECT_EQ(FieldCount(line), kColumns);
  EXPECT_EQ(FieldAt(line, Column::Code), "c");
  EXPECT_EQ(FieldAt(line, Column::Municipal), "4");
  EXPECT_EQ(FieldAt(line, Column::Source), "") << "the text after the last \";\" is no field";
  // Counting from the end starts at 1, so kColumns leads back to the first column.
  EXPECT_EQ(FieldFromEnd(line, 1), "src");
  EXPECT_EQ(FieldFromEnd(line, kColumns), "c");
  // A lone ";" has two pieces, both empty.
  EXPECT_EQ(FieldFromEnd(";", 1), "");
  EXPECT_EQ(FieldFromEnd(";", 2), "");
  std::vector<std::string> pieces;
  // Empty pieces are passed on too, the one before a leading ";" included: three semicolons give
  // four pieces.
  ForEachPiece(";a;;b", [&](std::string_view piece) { pieces.emplace_back(piece); });
  EXPECT_EQ(pieces, (std::vector<std::string>{"", "a", "", "b"}));
}

// A quoted field's text as the writer takes it: without its quotes, a doubled one undone, and not
// trimmed (the reader's Description trims, and some published descriptions end in a blank).
std::string Unquoted(std::string_view field) {
  std::string text;
  // Starting at 1 and stopping one short drops the outer quotes. The bound is written as i + 1 so
  // that an empty field ends the loop at once, where size() - 1 would wrap around.
  for (std::size_t i = 1; i + 1 < field.size(); ++i) {
    text += field[i];
    // Skips the second quote of a doubled pair: the field "a""b" gives a"b.
    if (field[i] == '"') ++i;
  }
  return text;
}

// The writer is the published layout: each line of the published table, read and written again,
// is the same bytes, and the header is its header.
TEST(WriterTest, WritesThePublishedTableBackByteForByte) {
  const std::string table =
      pelmarin_testing::ReadAll(PELMARIN_FIXTURES "/ibpt/TabelaIBPTax_26.1.E.csv");
  const Lines lines(table);
  // Keeps the test from passing on an empty or cut file, for which the loop below would have
  // little or nothing to compare.
  ASSERT_GT(lines.size(), 10000u);
  std::string header;
  AppendHeader(header);
  EXPECT_EQ(header, std::string(lines[0]) + "\r\n");
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    // With "." as the separator the published rates keep their own marks, and ParseFloatText below
    // has to be given the same one.
    const LineFields fields = SplitLine(line, '.');
    const std::string description = Unquoted(FieldAt(line, Column::Description));
    Row row{FieldAt(line, Column::Code), FieldAt(line, Column::Ex), FieldAt(line, Column::Kind),
            description};
    for (std::size_t r = 0; r < 4; ++r) {
      // The text is turned into a number and back, so the writer's own formatting is tested and
      // not a copied string.
      const std::optional<double> rate = tables::ParseFloatText(fields.rates[r], '.');
      ASSERT_TRUE(rate) << line;
      row.rates[r] = *rate;
    }
    // These columns are counted from the end because the last one has no ";" after it and FieldAt
    // would give it as empty. With 13 columns, the one at index 12 is number 1 from the end.
    for (std::size_t f = 0; f < kFactColumns.size(); ++f) {
      row.facts[f] = FieldFromEnd(line, kColumns - static_cast<std::size_t>(kFactColumns[f]));
    }
    std::string written;
    AppendLine(written, row);
    // The first line that differs ends the test, so a wrong layout does not report thousands of
    // lines. The number shown counts from 1, as an editor does.
    ASSERT_EQ(written, std::string(line) + "\r\n") << "line " << i + 1;
  }
}

TEST(WriterTest, QuotesTheDescriptionSoThatTheReaderGivesItBack) {
  std::string out;
  // Each value tests one thing: 13.456 is rounded to 13.46, 0 and 2.5 are filled up to two
  // decimals, and 1000 is the highest rate that still reads as usable. The quotes inside the
  // description have to come out doubled.
  AppendLine(out, {"22021000",
                   "01",
                   "0",
                   "Ex \"01\" \x96 caf\xE9",
                   {13.456, 0, 1000, 2.5},
                   {"01/01/2026", "31/01/2026", "K", "26.1.E", "IBPT"}});
  EXPECT_EQ(out,
            "22021000;01;0;\"Ex \"\"01\"\" \x96 caf\xE9\";13.46;0.00;1000.00;2.50;01/01/2026;"
            "31/01/2026;K;26.1.E;IBPT\r\n");
  // The line goes back through the reader without its CR LF, and the final break adds no second,
  // empty line.
  const Lines lines(out);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(Description(lines[0]), "Ex \"01\" \x96 caf\xE9");
  // The rates come back as the rounded text, so 13.456 itself is lost once written.
  EXPECT_EQ(SplitLine(lines[0], '.'),
            (LineFields{"22021000", {"13.46", "0.00", "1000.00", "2.50"}}));
  EXPECT_EQ(RatesOfLine(SplitLine(lines[0], '.'), '.'), LineRates::Usable);
}

}  // namespace
}  // namespace ibpt
