/*
 * Builds small databases with CreateDemoDatabase and reads them back through paradox::Table, so
 * the checks rest on what was stored. The tests cover generated products, products taken from a
 * CSV file, and input that has to be refused. Each test sets its options first, creates the
 * database and only then looks at the result. Every database gets its own TempFolder, so no state
 * passes from one test or faulty case to the next.
 */
#include "demo/database.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>

#include "demo/products.h"
#include "paradox/table.h"
#include "support/temp_folder.h"

namespace demo {
namespace {

using pelmarin_testing::TempFolder;

TEST(DemoDatabaseTest, CreatesTheTwoTablesAsVistranoHasThemAndTheSample) {
  TempFolder folder;
  DemoOptions options;
  options.products = 120;
  options.ibptLines = 50;
  CreateDemoDatabase(folder.Path() / "demo", options);
  const auto demo = folder.Path() / "demo";

  auto ncm = paradox::Table::Open(demo, "CADNCM.DB", paradox::Access::Read);
  EXPECT_EQ(ncm->Info().fields.size(), 5u);
  EXPECT_EQ(ncm->Info().keyFields, 1);
  EXPECT_EQ(ncm->Info().recordCount, 0);

  auto cadpro = paradox::Table::Open(demo, "CADPRO.DB", paradox::Access::Read);
  const paradox::TableInfo& info = cadpro->Info();
  EXPECT_EQ(info.fields.size(), 54u);
  EXPECT_EQ(info.keyFields, 1);
  EXPECT_EQ(info.fields[0].name, "Codigo");
  EXPECT_EQ(info.recordCount, 120);
  ASSERT_EQ(info.indexes.size(), 1u);
  EXPECT_EQ(info.indexes[0].name, "idxCadproDescricao");
  // Field numbers start at 0, so 1 is the second field, the same one the walk below reads as the
  // description.
  EXPECT_EQ(info.indexes[0].fields, std::vector<int>{1});
  EXPECT_TRUE(std::filesystem::exists(demo / "CADPRO.MB"));
  // The bound is 50 lines at 100 bytes, so the file must exceed 5000 bytes. A missing file fails
  // here too, since file_size throws.
  EXPECT_GT(std::filesystem::file_size(demo / "ibpt-demo.csv"), 50u * 100);

  // The walk in description order sees every product, in that order.
  auto cursor = cadpro->OpenCursor("idxCadproDescricao");
  int count = 0;
  std::string previous;
  int withoutCode = 0;
  for (bool more = cursor->First(); more; more = cursor->Next(), ++count) {
    const auto description = std::get<std::string>(cadpro->Get(cursor->Record(), 1));
    // An empty string sorts before everything, so the first record passes, and equal descriptions
    // may follow each other.
    EXPECT_LE(previous, description);
    previous = description;
    const auto ncmValue = cadpro->Get(cursor->Record(), cadpro->FieldIndex("ClassFiscalExtenso"));
    // A blank field holds no string, and std::get would throw on it, so the type is tested before
    // the text is searched for anything but spaces and tabs.
    if (!std::holds_alternative<std::string>(ncmValue) ||
        std::get<std::string>(ncmValue).find_first_not_of(" \t") == std::string::npos) {
      ++withoutCode;
    }
  }
  EXPECT_EQ(count, 120);
  EXPECT_GT(withoutCode, 0);
  EXPECT_LT(withoutCode, 20);

  // Never over a shop's tables.
  EXPECT_THROW(CreateDemoDatabase(demo, options), std::runtime_error);
}

TEST(DemoDatabaseTest, TakesExactlyTheProductsOfACsvFile) {
  TempFolder folder;
  // The sample has a byte order mark, a lower-case "codigo", a comma inside quotes, doubled quotes
  // and, in its second row, five empty cells.
  const auto csv = folder.Write(
      "produtos.csv",
      "\xEF\xBB\xBF"
      "codigo,Descricao,ClassFiscalExtenso,PercTotalImpostos,Validade,DataAlter,HoraAlter\r\n"
      "10,\"CAF\xC3\x89 TORRADO, 500G\",09012100,13.45,365,2025-03-01,08:30\r\n"
      "20,\"SAB\xC3\x83O \"\"NEUTRO\"\"\",,,,,\r\n");
  DemoOptions options;
  options.productsCsv = csv;
  CreateDemoDatabase(folder.Path() / "db", options);

  auto cadpro = paradox::Table::Open(folder.Path() / "db", "CADPRO.DB", paradox::Access::Read);
  auto cursor = cadpro->OpenCursor("");
  ASSERT_TRUE(cursor->First());
  const auto& first = cursor->Record();
  EXPECT_EQ(cadpro->Get(first, 0), paradox::Value(std::string("10")));
  // The two UTF-8 bytes C3 89 come back as the single Windows-1252 byte C9.
  EXPECT_EQ(cadpro->Get(first, 1), paradox::Value(std::string("CAF\xC9 TORRADO, 500G")));
  EXPECT_EQ(cadpro->Get(first, cadpro->FieldIndex("PercTotalImpostos")), paradox::Value(13.45));
  // Values compare by type as well as content, so a 365 read back as a double would fail.
  EXPECT_EQ(cadpro->Get(first, cadpro->FieldIndex("Validade")), paradox::Value(std::int32_t{365}));
  EXPECT_EQ(cadpro->Get(first, cadpro->FieldIndex("DataAlter")),
            paradox::Value(paradox::Date{DayNumber(2025, 3, 1)}));
  // 08:30 is 30600 seconds, held as 30600000 milliseconds.
  EXPECT_EQ(cadpro->Get(first, cadpro->FieldIndex("HoraAlter")),
            paradox::Value(paradox::Time{(8 * 3600 + 30 * 60) * 1000}));
  ASSERT_TRUE(cursor->Next());
  EXPECT_EQ(cadpro->Get(cursor->Record(), 1), paradox::Value(std::string("SAB\xC3O \"NEUTRO\"")));
  // An empty cell is stored as a blank, which differs from an empty string.
  EXPECT_EQ(cadpro->Get(cursor->Record(), cadpro->FieldIndex("ClassFiscalExtenso")),
            paradox::Value(std::monostate{}));
  EXPECT_FALSE(cursor->Next());
}

TEST(DemoDatabaseTest, RefusesAFaultyCsvBeforeWritingAnything) {
  struct Case {
    const char* csv;
    const char* message;
  };
  // Each message is only a fragment of the expected text. An unquoted 1,5 splits into two cells
  // and breaks the cell count, while a quoted one stays whole and fails as a number.
  const Case cases[] = {
      {"Codigo,Preco\n1,2\n", "\"Preco\" is not a product field"},
      {"Codigo,PercIPI\n1,1,5\n", "3 cells where the header has 2"},
      {"Codigo,PercIPI\n1,\"1,5\"\n", "field PercIPI: not a number"},
      {"Codigo,Validade\n1,1.5\n", "field Validade: not a whole number"},
      {"Codigo,DataAlter\n1,01/03/2025\n", "field DataAlter: not a date"},
      {"Codigo,Descricao\n1,\"\xE2\x82\xAC\xF0\x9F\x98\x80\"\n", "field Descricao: not UTF-8 text"},
      {"Codigo,Descricao\n1,\"open\n", "a quoted field is not closed"},
      // Found only while storing: what was written is removed again.
      {"Codigo\n7\n7\n", "product 2: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.csv);
    TempFolder folder;
    DemoOptions options;
    options.productsCsv = folder.Write("p.csv", c.csv);
    try {
      CreateDemoDatabase(folder.Path() / "db", options);
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
    // This runs after the catch, so it holds for every case, also when the folder itself was never
    // made.
    EXPECT_FALSE(std::filesystem::exists(folder.Path() / "db" / "CADPRO.DB"));
  }
}

}  // namespace
}  // namespace demo
