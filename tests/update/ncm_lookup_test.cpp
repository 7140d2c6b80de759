// Looking a code up: the query's three kinds, CADNCM's rates, the products of a code with those
// whose rates are not CADNCM's marked, and the descriptions kept with the applied update.
#include "update/ncm_lookup.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/temp_folder.h"
#include "update/errors.h"
#include "update/undo_records.h"
#include "update_fixture.h"

namespace update {
namespace {

using pelmarin_testing::FolderBytes;
using pelmarin_testing::TempFolder;
using testing::Rates;

// Builds a product row as pairs of field name and value. An empty ncm or a missing rate is left
// out of the row, not written as blank or zero, so a product given {} has no rate at all, which is
// different from four rates of 0.
demo::ProductValues Product(const std::string& codigo, const std::string& descricao,
                            const std::string& ncm, const Rates& rates) {
  // The order must follow the positions in Rates, because the loop below pairs the two by index.
  // Swapping two names would store rates under the wrong fields and make matching products look
  // different.
  static constexpr const char* kFields[] = {"PercTotalImpostos", "PercTotalImpostosImp",
                                            "PercTotalImpostosEst", "PercTotalImpostosMun"};
  demo::ProductValues product = {{"Codigo", codigo}, {"Descricao", descricao}};
  if (!ncm.empty()) product.emplace_back("ClassFiscalExtenso", ncm);
  for (std::size_t i = 0; i < 4; ++i) {
    if (rates[i]) product.emplace_back(kFields[i], *rates[i]);
  }
  return product;
}

const Rates kSoda = {13.45, 15.45, 18.0, 0.0};
const Rates kRice = {4.2, 6.2, 7.0, 0.0};

// Keeps the order of the matches, so comparing with a written list checks their order as well as
// their content.
std::vector<std::string> Codes(const NcmLookupResult& result) {
  std::vector<std::string> codes;
  for (const NcmMatch& match : result.matches) codes.push_back(match.code);
  return codes;
}

std::vector<std::string> Codigos(const NcmMatch& match, bool differingOnly = false) {
  std::vector<std::string> codigos;
  for (const NcmProduct& product : match.products) {
    if (!differingOnly || product.differs) codigos.push_back(product.codigo);
  }
  return codigos;
}

// EXPECT is used because ASSERT cannot return from a function that gives back a value. After a
// failed parse the test goes on with an empty query and never dereferences an empty optional.
NcmQuery Query(const std::string& text) {
  const auto query = ParseNcmQuery(text);
  EXPECT_TRUE(query) << text;
  return query.value_or(NcmQuery{});
}

// Blanks around the text and dots between digits are dropped before the kind is chosen: "02.01"
// gives the four digits 0201, a prefix, while " 2202.10.00 " gives eight, a code. A letter makes
// the query words, which come back in capitals and without accents. Text with neither letters nor
// digits gives no query.
TEST(NcmQueryTest, TellsCodesPrefixesAndWordsApart) {
  struct Case {
    std::string text;
    std::optional<NcmQuery::Kind> kind;
    std::string digits;
    std::vector<std::string> words;
  } cases[] = {
      {"22021000", NcmQuery::Kind::Code, "22021000", {}},
      {" 2202.10.00 ", NcmQuery::Kind::Code, "22021000", {}},
      {"2202", NcmQuery::Kind::Prefix, "2202", {}},
      {"02.01", NcmQuery::Kind::Prefix, "0201", {}},
      {"refri  lata", NcmQuery::Kind::Words, "", {"REFRI", "LATA"}},
      {"a\xE7\xFA"
       "car",
       NcmQuery::Kind::Words,
       "",
       {"ACUCAR"}},
      {"coca 2l", NcmQuery::Kind::Words, "", {"COCA", "2L"}},
      {"", std::nullopt, "", {}},
      {" \t ", std::nullopt, "", {}},
      {"...", std::nullopt, "", {}},
      {"- * -", std::nullopt, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto query = ParseNcmQuery(c.text);
    // Stops the test on a mismatch, so that past the next line both optionals hold a value and can
    // be dereferenced.
    ASSERT_EQ(query.has_value(), c.kind.has_value());
    if (!query) continue;
    EXPECT_EQ(query->kind, *c.kind);
    EXPECT_EQ(query->digits, c.digits);
    EXPECT_EQ(query->words, c.words);
  }
}

// Tables written directly, with no update recorded: no descriptions, everything else known.
class NcmLookupTest : public ::testing::Test {
 protected:
  // Each product stands for one situation: 002 differs from its code in a single rate, 004 has
  // blanks around its code and no rates, 005 names a code CADNCM lacks, 006 has no code and 007
  // writes its code with dots. 22029900 is the reverse, a code without products. The tests rely on
  // these exact rows, so a new one changes their counts and lists.
  void SetUp() override {
    std::filesystem::create_directories(db_);
    testing::CreateTables(
        db_, {{"22021000", kSoda}, {"22029900", kSoda}, {"10063021", kRice}},
        {
            Product("001", "REFRIGERANTE COLA", "22021000", kSoda),
            Product("002", "REFRIGERANTE LIMAO", "22021000", {13.45, 15.45, 17.0, 0}),
            Product("003", "ARROZ BRANCO", "10063021", kRice),
            Product("004", "ARROZ INTEGRAL", " 10063021 ", {}),
            Product("005",
                    "A\xC7\xDA"
                    "CAR CRISTAL",
                    "17019900", {1, 1, 1, 1}),
            Product("006", "SEM NCM", "", kSoda),
            Product("007", "AGUA COM GAS", "2202.10.00", kSoda),
        });
  }
  // Nothing writes to backups_ in these tests, which is why the lookups find no update and so no
  // descriptions.
  NcmLookupResult LookUp(const std::string& text) {
    return LookUpNcm(db_.string(), {backups_.Path()}, Query(text));
  }

  // Must stay declared before db_, whose initializer calls folder_.Path(); members are initialized
  // in the order of their declaration.
  TempFolder folder_;
  std::filesystem::path db_ = folder_.Path() / "db";
  TempFolder backups_;
};

TEST_F(NcmLookupTest, ACodeGivesItsRatesAndItsProductsWithThoseThatDifferMarked) {
  const auto before = FolderBytes(db_);
  const NcmLookupResult result = LookUp("2202.10.00");
  EXPECT_EQ(FolderBytes(db_), before);  // reads only
  EXPECT_EQ(result.descriptions, NcmLookupResult::Descriptions::NoUpdate);
  // Counts the rows read, not the rows matched: 006, which has no code, is among the seven.
  EXPECT_EQ(result.productsRead, 7);
  // The product that spells the code its own way is shown apart: the update does not find it.
  ASSERT_EQ(Codes(result), (std::vector<std::string>{"2202.10.00", "22021000"}));
  // The dotted spelling comes first because '.' sorts before '1' at the fifth character. CADNCM
  // has no code written that way, so there are no rates to show.
  EXPECT_FALSE(result.matches[0].rates);
  EXPECT_EQ(Codigos(result.matches[0]), std::vector<std::string>{"007"});
  const NcmMatch& soda = result.matches[1];
  EXPECT_EQ(soda.rates, kSoda);
  EXPECT_EQ(soda.description, "");
  EXPECT_EQ(Codigos(soda), (std::vector<std::string>{"001", "002"}));
  EXPECT_EQ(Codigos(soda, true), std::vector<std::string>{"002"});
  // Product 002 holds 17.0 where the code has 18.0, and that one rate is enough.
  EXPECT_EQ(soda.productsDiffering, 1);

  // A product without values differs, and a blank-padded ClassFiscalExtenso still finds its code.
  const NcmLookupResult rice = LookUp("10063021");
  ASSERT_EQ(rice.matches.size(), 1u);
  EXPECT_EQ(Codigos(rice.matches[0]), (std::vector<std::string>{"003", "004"}));
  EXPECT_EQ(Codigos(rice.matches[0], true), std::vector<std::string>{"004"});
}

TEST_F(NcmLookupTest, PrefixesWordsAndCodesTheNcmTableLacks) {
  // A prefix is compared with the digits of a product's code, so 2202 also finds 2202.10.00, which
  // is still listed as the product writes it.
  EXPECT_EQ(Codes(LookUp("2202")),
            (std::vector<std::string>{"2202.10.00", "22021000", "22029900"}));
  EXPECT_EQ(Codes(LookUp("22029")), std::vector<std::string>{"22029900"});
  EXPECT_TRUE(LookUp("99").matches.empty());
  // A full code that neither table holds gives an empty result, not an error.
  EXPECT_TRUE(LookUp("22021001").matches.empty());

  // A code products name that CADNCM lacks: no rates, nothing counted as differing.
  const NcmLookupResult sugar = LookUp("1701");
  ASSERT_EQ(Codes(sugar), std::vector<std::string>{"17019900"});
  EXPECT_FALSE(sugar.matches[0].rates);
  EXPECT_EQ(Codigos(sugar.matches[0]), std::vector<std::string>{"005"});
  EXPECT_EQ(sugar.matches[0].productsDiffering, 0);

  // Words find the codes of the products whose descriptions hold them all, accents and letter
  // case aside; each code then brings every product of its own.
  EXPECT_EQ(Codes(LookUp("a\xE7u"
                         "car")),
            std::vector<std::string>{"17019900"});
  // The order of the words does not matter. Only 002 has LIMAO in its description, but the words
  // select its code, 22021000, and that code brings 001 along.
  const NcmLookupResult limao = LookUp("limao refrigerante");
  ASSERT_EQ(Codes(limao), std::vector<std::string>{"22021000"});
  EXPECT_EQ(Codigos(limao.matches[0]), (std::vector<std::string>{"001", "002"}));
  EXPECT_EQ(Codes(LookUp("arroz")), std::vector<std::string>{"10063021"});
  EXPECT_TRUE(LookUp("feijao").matches.empty());
  // A product without NCM is nobody's.
  EXPECT_TRUE(LookUp("sem ncm").matches.empty());
}

TEST_F(NcmLookupTest, ATableThatCannotBeReadIsAnError) {
  // With the table gone, an empty result would look the same as a code that does not exist, so the
  // lookup has to throw.
  std::filesystem::remove(db_ / "CADNCM.DB");
  EXPECT_ANY_THROW(LookUp("2202"));
}

// The descriptions come from the table the database's last update applied, kept with its backup.
TEST(NcmLookupDescriptionsTest, AreTheAppliedTablesFirstLineOfEachCode) {
  TempFolder folder;
  const auto db = folder.Path() / "db";
  std::filesystem::create_directories(db);
  // CADNCM starts empty and the products have no rates, so the rates found later were put there by
  // the update.
  testing::CreateTables(
      db, {},
      {Product("001", "REFRIGERANTE", "22021000", {}), Product("002", "ARROZ", "10063021", {})});
  const auto file = folder.Path() / "TabelaIBPTaxSP26.1.E.csv";
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // update opens it. Each code appears twice: for 22021000 the first line is good and the second a
  // repeat, while for 10063021 the first has the unreadable rate 4.2x.
  std::ofstream(file, std::ios::binary)
      << "codigo;ex;tipo;descricao;nacionalfederal;importadosfederal;estadual;municipal;"
         "vigenciainicio;vigenciafim;chave;versao;fonte\r\n"
         "22021000;;0;\"Refrigerantes \"\"lata\"\"\";13.45;15.45;18.00;0.00;20/02/2026;31/03/2026;"
         "3CA397;26.1.E;IBPT\r\n"
         "22021000;01;0;\"Refrigerantes, exce\xE7\xE3o\";1.00;1.00;1.00;1.00;20/02/2026;31/03/2026;"
         "3CA397;26.1.E;IBPT\r\n"
         "10063021;;0;\"Arroz quebrado\";4.2x;6.20;7.00;0.00;20/02/2026;31/03/2026;3CA397;26.1.E;"
         "IBPT\r\n"
         "10063021;;0;\"Arroz\";4.20;6.20;7.00;0.00;20/02/2026;31/03/2026;3CA397;26.1.E;IBPT\r\n";
  testing::Workbench bench(db, file.string());
  // The table's validity ends on 31/03/2026, so the run has to accept an expired table to work
  // after that day.
  bench.RunUpdateAcceptingExpiredTable();

  // "0" is a valid prefix that no code here begins with, so the empty result comes from the search
  // and not from a refused query.
  const NcmLookupResult result = LookUpNcm(db.string(), {bench.backups.Path()}, Query("0"));
  EXPECT_TRUE(result.matches.empty());
  const NcmLookupResult all = LookUpNcm(db.string(), {bench.backups.Path()}, Query("refrigerante"));
  EXPECT_EQ(all.descriptions, NcmLookupResult::Descriptions::Recorded);
  EXPECT_EQ(AppliedTableName(all.applied), "SP 26.1.E");
  ASSERT_EQ(Codes(all), std::vector<std::string>{"22021000"});
  // The doubled quotes of the CSV text come back as single ones, and the repeated line with ex 01
  // does not replace the first description.
  EXPECT_EQ(all.matches[0].description, "Refrigerantes \"lata\"");
  // The product had no rates before the run, so not being marked now shows that the update wrote
  // them.
  EXPECT_EQ(Codigos(all.matches[0], true), std::vector<std::string>{});
  // The line whose rates did not read stored nothing; the code's description is the next line's.
  const NcmLookupResult rice = LookUpNcm(db.string(), {bench.backups.Path()}, Query("1006"));
  ASSERT_EQ(rice.matches.size(), 1u);
  EXPECT_EQ(rice.matches[0].description, "Arroz");
  // Words find a code by the table's description too.
  EXPECT_EQ(Codes(LookUpNcm(db.string(), {bench.backups.Path()}, Query("LATA"))),
            std::vector<std::string>{"22021000"});

  // A description file changed by hand is refused, naming it.
  const auto backup = bench.taxUpdate.LastBackup();
  // Appending leaves the recorded lines intact, and the added code is not one the query below asks
  // for. The refusal therefore concerns the file as a whole, not the line being looked up.
  std::ofstream(backup / "ibpt-descriptions.csv", std::ios::app) << "99999999;x\r\n";
  try {
    LookUpNcm(db.string(), {bench.backups.Path()}, Query("2202"));
    // Without this the test would pass silently if the lookup threw nothing.
    ADD_FAILURE() << "no error";
  } catch (const BackupError& e) {
    EXPECT_NE(std::string(e.what()).find("ibpt-descriptions.csv"), std::string::npos) << e.what();
  }
}

TEST(NcmLookupDescriptionsTest, ABackupOfAnEarlierVersionKeptNone) {
  TempFolder folder;
  const auto db = folder.Path() / "db";
  std::filesystem::create_directories(db);
  testing::CreateTables(db, {{"22021000", kSoda}}, {});
  TempFolder backups;
  UndoBackup backup;
  backup.manifest.database = db.string();
  const auto written = WriteUndoBackup(backups.Path(), backup);
  // No update runs here, so the end is marked by hand; a run without that mark reads back as
  // unfinished.
  MarkUpdateEnded(written, RunOutcome::Completed, {});
  const NcmLookupResult result = LookUpNcm(db.string(), {backups.Path()}, Query("22021000"));
  // A backup without descriptions is told apart from having no update at all, and the code is
  // still found, with an empty description.
  EXPECT_EQ(result.descriptions, NcmLookupResult::Descriptions::NotRecorded);
  ASSERT_EQ(result.matches.size(), 1u);
  EXPECT_EQ(result.matches[0].description, "");
}

}  // namespace
}  // namespace update
