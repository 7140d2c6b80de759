// What a table says about itself: validity, key, version, source, and the state in its name.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "demo/ibpt.h"
#include "ibpt/lines.h"
#include "support/ibpt_text.h"
#include "update/table_facts.h"

namespace update {
namespace {

using namespace std::chrono;

// Each case joins this header and rows built by Data into a table text, hands it to ReadTableFacts
// with a file name, and compares the texts, parsed dates, state and disagreeing columns that come
// back. Separate tests then take the state rule, the date rule and the validity rule on their own,
// and a last one runs a generated demo table through reading and judging together. The five
// columns the facts come from stand last, after four percentages, so rows must keep that order.
constexpr const char* kHeader =
    "codigo;ex;tipo;descricao;nacionalfederal;importadosfederal;estadual;municipal;"
    "vigenciainicio;vigenciafim;chave;versao;fonte";

// The tail fills the header's last five columns and must hold them in order. The description is
// quoted but otherwise passed through, so a ";" in it yields 14 pieces instead of 13 when the row
// is split on ";" alone.
std::string Data(const std::string& code, const std::string& description, const std::string& tail) {
  return code + ";;0;\"" + description + "\";13.45;15.45;18.00;0.00;" + tail;
}

// Cases are filled by position, and six neighbouring fields are plain strings: two swapped values
// still compile and show up only as a failed comparison.
struct FactsCase {
  // Becomes part of the test's name, so it must be unique here and hold only letters and digits.
  const char* name;
  std::vector<std::string> lines;
  // Only the state is expected from this; the table's text comes from the lines above, so the path
  // need not exist.
  std::string fileName;
  std::string from, until, key, version, source, state;
  // Kept apart from the texts because the two can differ: a text that is no date is still
  // reported, with nullopt here.
  std::optional<year_month_day> validFrom, validUntil;
  // Compared as a vector, so the column names must come in header order.
  std::vector<std::string> differing;
};

class ReadTableFactsTest : public ::testing::TestWithParam<FactsCase> {};

TEST_P(ReadTableFactsTest, FindsTheColumnsByName) {
  const FactsCase& c = GetParam();
  const TableFacts facts =
      ReadTableFacts(ibpt::Lines(pelmarin_testing::TextOfLines(c.lines)), c.fileName);
  EXPECT_EQ(facts.validFromText, c.from);
  EXPECT_EQ(facts.validUntilText, c.until);
  EXPECT_EQ(facts.key, c.key);
  EXPECT_EQ(facts.version, c.version);
  EXPECT_EQ(facts.source, c.source);
  EXPECT_EQ(facts.state, c.state);
  EXPECT_EQ(facts.validFrom, c.validFrom);
  EXPECT_EQ(facts.validUntil, c.validUntil);
  EXPECT_EQ(facts.differing, c.differing);
}

const std::string kTail = "20/02/2026;31/03/2026;3CA397;26.1.E;IBPT/empresometro.com.br";

// Where lines disagree, the latest start and the earliest end win: starts 20/02 and 01/03 give 1
// March, ends 31/03 and 15/03 give 15 March, while the texts stay the first line's. The capitals
// case also pads one name with spaces and renames the percentage columns, so matching ignores case
// and outer blanks and doesn't depend on those four names. The empty file still yields "RJ", since
// the state needs no content.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadTableFactsTest,
    ::testing::Values(
        FactsCase{
            "Published",
            {kHeader, Data("00000000", "PRODUTO", kTail), Data("01012100", "Cavalos", kTail), ""},
            "C:\\IBPT\\TabelaIBPTaxSP26.1.E.csv",
            "20/02/2026",
            "31/03/2026",
            "3CA397",
            "26.1.E",
            "IBPT/empresometro.com.br",
            "SP",
            2026y / February / 20,
            2026y / March / 31,
            {}},
        // A ";" inside a description shifts the fields after it: the facts are read from the end.
        FactsCase{"SemicolonInDescription",
                  {kHeader, Data("01012100", "Cavalos; de corrida", kTail)},
                  "/dados/TabelaIBPTaxmg26.1.E.csv",
                  "20/02/2026",
                  "31/03/2026",
                  "3CA397",
                  "26.1.E",
                  "IBPT/empresometro.com.br",
                  "MG",
                  2026y / February / 20,
                  2026y / March / 31,
                  {}},
        // Lines that disagree: the first line's texts, the narrowest validity, and the columns
        // named.
        FactsCase{"LinesDisagree",
                  {kHeader, Data("01", "a", kTail),
                   Data("02", "b", "01/03/2026;15/03/2026;3CA397;26.1.F;IBPT/empresometro.com.br")},
                  "tabela.csv",
                  "20/02/2026",
                  "31/03/2026",
                  "3CA397",
                  "26.1.E",
                  "IBPT/empresometro.com.br",
                  "",
                  2026y / March / 1,
                  2026y / March / 15,
                  {"vigenciainicio", "vigenciafim", "versao"}},
        FactsCase{
            "HeaderNamesInCapitals",
            {"CODIGO;EX;TIPO;DESCRICAO;A;B;C;D; VIGENCIAINICIO ;VIGENCIAFIM;CHAVE;VERSAO;FONTE",
             Data("01", "a", kTail)},
            "x.csv",
            "20/02/2026",
            "31/03/2026",
            "3CA397",
            "26.1.E",
            "IBPT/empresometro.com.br",
            "",
            2026y / February / 20,
            2026y / March / 31,
            {}},
        // An older layout or a shop's own file: no facts, and no error.
        FactsCase{
            "OlderLayout",
            {"codigo;ex;tabela;descricao;aliqNac;aliqImp", "01012100;;0;Cavalos;13.45;15.45;"},
            "TabelaIBPTax.csv",
            "",
            "",
            "",
            "",
            "",
            "",
            std::nullopt,
            std::nullopt,
            {}},
        FactsCase{"DatesThatAreNoDates",
                  {kHeader, Data("01", "a", "2026-02-20;31/02/2026;K;V;F")},
                  "a.csv",
                  "2026-02-20",
                  "31/02/2026",
                  "K",
                  "V",
                  "F",
                  "",
                  std::nullopt,
                  std::nullopt,
                  {}},
        FactsCase{"EmptyFile",
                  {},
                  "TabelaIBPTaxRJ26.1.E.csv",
                  "",
                  "",
                  "",
                  "",
                  "",
                  "RJ",
                  std::nullopt,
                  std::nullopt,
                  {}}),
    [](const ::testing::TestParamInfo<FactsCase>& param) { return std::string(param.param.name); });

// The code is the two letters right after "TabelaIBPTax", in either case, and is returned in
// capitals. What follows must not be a letter: "DF." passes and "SPA" doesn't. Folders don't
// count, and both kinds of slash separate them.
TEST(TableFactsTest, StateOnlyWhenTheNameCarriesAStateCode) {
  const std::pair<const char*, const char*> cases[] = {
      {"TabelaIBPTaxSP26.1.E.csv", "SP"},
      {"tabelaibptaxrs26.1.E.csv", "RS"},
      {"C:\\_NFe\\xmls\\TabelaIBPTaxBA26.1.E.csv", "BA"},
      {"/home/loja/TabelaIBPTaxDF.csv", "DF"},
      {"TabelaIBPTax_26.1.E.csv", ""},   // the name of a copy that dropped the state
      {"TabelaIBPTaxXX26.1.E.csv", ""},  // no such state
      {"TabelaIBPTaxSPA26.csv", ""},     // three letters
      {"SP/TabelaIBPTax.csv", ""},
      {"ibpt-demo.csv", ""},
  };
  for (const auto& [name, state] : cases) EXPECT_EQ(StateFromFileName(name), state) << name;
}

// Day and month may have one digit, but the year needs four. Nothing is trimmed, so a trailing
// space is enough to refuse a date. 29/02 passes in 2028, a leap year, and fails in 2026.
TEST(TableFactsTest, DatesAreRealCalendarDatesWrittenDayFirst) {
  const std::pair<const char*, std::optional<year_month_day>> cases[] = {
      {"20/02/2026", 2026y / February / 20}, {"1/2/2026", 2026y / February / 1},
      {"29/02/2028", 2028y / February / 29}, {"29/02/2026", std::nullopt},
      {"2026-02-20", std::nullopt},          {"20/02/26", std::nullopt},
      {"20/02/2026 ", std::nullopt},         {"", std::nullopt},
      {"20/13/2026", std::nullopt},          {"123/01/2026", std::nullopt},
  };
  for (const auto& [text, date] : cases) EXPECT_EQ(ParseIbptDate(text), date) << text;
  // Writing pads to two digits, so a date read from "1/3/2026" doesn't come back as the same text.
  EXPECT_EQ(DateText(2026y / March / 1), "01/03/2026");
}

TEST(TableFactsTest, ValidityIsJudgedOnTheDayBothEndsIncluded) {
  TableFacts facts;
  // With neither end known there is nothing to judge by, which is a result of its own and not
  // Expired.
  EXPECT_EQ(ValidityOn(facts, 2026y / March / 1), Validity::Unknown);
  facts.validFrom = 2026y / February / 20;
  facts.validUntil = 2026y / March / 31;
  // The days on either side of each end pin the comparisons: 19 February is too early and 20
  // February counts, 31 March counts and 1 April is too late.
  const std::pair<year_month_day, Validity> cases[] = {
      {2026y / February / 19, Validity::NotYet}, {2026y / February / 20, Validity::Valid},
      {2026y / March / 31, Validity::Valid},     {2026y / April / 1, Validity::Expired},
      {2027y / January / 1, Validity::Expired},
  };
  for (const auto& [today, validity] : cases)
    EXPECT_EQ(ValidityOn(facts, today), validity) << DateText(today);
  facts.validFrom.reset();  // only an end: valid up to it
  // With the start still set this day would be NotYet; a missing start sets no lower limit.
  EXPECT_EQ(ValidityOn(facts, 2020y / January / 1), Validity::Valid);
}

// The demo's table is valid on the day it is made, over a year's end too.
TEST(TableFactsTest, DemoTableIsValidAroundTheDayItIsMade) {
  // Validity runs from the first of the month the table is made in to the last day of the next. 31
  // January is the hard case, as the same day a month later doesn't exist: the end must be 28
  // February. The version follows the day too, going to 27 although the generator's second
  // argument stays 2026.
  const std::tuple<year_month_day, year_month_day, year_month_day, const char*> cases[] = {
      {2026y / December / 17, 2026y / December / 1, 2027y / January / 31, "26.2.A"},
      {2027y / January / 31, 2027y / January / 1, 2027y / February / 28, "27.1.A"},
  };
  for (const auto& [madeOn, from, until, version] : cases) {
    const TableFacts facts =
        ReadTableFacts(ibpt::Lines(demo::GenerateIbptTable(300, 2026, madeOn)), "ibpt-demo.csv");
    EXPECT_EQ(facts.validFrom, from);
    EXPECT_EQ(facts.validUntil, until);
    EXPECT_EQ(facts.version, version);
    EXPECT_EQ(facts.key, "D3M0A1");
    // Every generated line must carry the same five values, or a column would be named here.
    EXPECT_TRUE(facts.differing.empty());
    EXPECT_EQ(ValidityOn(facts, madeOn), Validity::Valid);
  }
}

}  // namespace
}  // namespace update
