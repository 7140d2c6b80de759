/*
 * Runs a whole update of a demo database of 400 products with the published table and checks it
 * against a second, simpler reading of the same file. ExpectedNcm takes the rates straight from
 * the text, and the stored ones are read back through the engine, with pxlib confirming their
 * number. Product rates and codes are captured before the update, so that products whose code the
 * table lacks can be shown to be unchanged.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <string>

#include "demo/database.h"
#include "paradox/table.h"
#include "platform/decimal_separator.h"
#include "support/temp_folder.h"
#include "update_fixture.h"

namespace update {
namespace {

using testing::Rates;

const char* const kRealTable = PELMARIN_FIXTURES "/ibpt/TabelaIBPTax_26.1.E.csv";

std::string TrimBlanks(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The published table read the plain way, as a check on the update: code cut to 8, first line
// of a code wins, the four rates as the file writes them.
std::map<std::string, Rates> ExpectedNcm() {
  std::ifstream in(kRealTable, std::ios::binary);
  std::map<std::string, Rates> expected;
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> fields;
    std::size_t start = 0;
    // Keeps only pieces closed by a semicolon, so text after the last one is dropped. That is
    // enough here, since only pieces 0 and 4 to 7 are used, and at() throws if a line is too short
    // to have them.
    for (std::size_t semicolon; (semicolon = line.find(';', start)) != std::string::npos;
         start = semicolon + 1) {
      fields.push_back(line.substr(start, semicolon - start));
    }
    const std::string code = TrimBlanks(fields.at(0)).substr(0, 8);
    if (expected.count(code)) continue;
    Rates rates;
    for (std::size_t i = 0; i < 4; ++i) rates[i] = std::stod(fields.at(4 + i));
    expected.emplace(code, rates);
  }
  return expected;
}

std::map<std::string, std::string> ProductNcm(const std::filesystem::path& folder) {
  auto table = paradox::Table::Open(folder, "CADPRO.DB", paradox::Access::Read);
  auto cursor = table->OpenCursor("");
  std::map<std::string, std::string> ncm;
  const int codigo = table->FieldIndex("Codigo");
  const int classFiscal = table->FieldIndex("ClassFiscalExtenso");
  for (bool more = cursor->First(); more; more = cursor->Next()) {
    const paradox::Value value = table->Get(cursor->Record(), classFiscal);
    // A blank field does not hold a string, and std::get would throw on it; such products are kept
    // with an empty code.
    ncm[std::get<std::string>(table->Get(cursor->Record(), codigo))] =
        std::holds_alternative<std::string>(value) ? std::get<std::string>(value) : "";
  }
  return ncm;
}

// A failed ASSERT leaves only this helper, so the calling loop goes on and reports the other codes
// too.
void ExpectSameRates(const Rates& actual, const Rates& expected, const std::string& what) {
  for (std::size_t i = 0; i < 4; ++i) {
    ASSERT_EQ(actual[i].has_value(), expected[i].has_value()) << what;
    if (actual[i]) {
      EXPECT_NEAR(*actual[i], *expected[i], 1e-9) << what;
    }
  }
}

TEST(RealTableTest, EveryCodeOfThePublishedTableReachesNcmAndTheProducts) {
  platform::SetDecimalSeparator(',');
  pelmarin_testing::TempFolder folder;
  demo::DemoOptions options;
  options.products = 400;
  options.ibptLines = 0;
  demo::CreateDemoDatabase(folder.Path(), options);
  const auto before = testing::ReadProductRates(folder.Path());
  const auto productNcm = ProductNcm(folder.Path());

  testing::Workbench bench(folder.Path(), kRealTable);
  bench.RunUpdateAcceptingExpiredTable();
  // The separator outlives the test, so it is put back before the first assertion that could end
  // the test early.
  platform::SetDecimalSeparator('.');

  const auto expected = ExpectedNcm();
  const auto stored = testing::ReadNcmThroughEngine(folder.Path());
  // A missing code makes the sizes differ, and an extra one fails the lookup in the loop below.
  ASSERT_EQ(stored.size(), expected.size());
  for (const auto& [code, rates] : stored) {
    const auto found = expected.find(code);
    ASSERT_NE(found, expected.end()) << code;
    ExpectSameRates(rates, found->second, code);
  }
  EXPECT_EQ(testing::ReadNcmThroughPxlib(folder.Path()).size(), expected.size());
  EXPECT_EQ(bench.taxUpdate.Counters().ncmStored, static_cast<int>(expected.size()));
  // Each line is either stored or skipped, so the two counters must add up to 11390.
  EXPECT_EQ(bench.taxUpdate.Counters().linesSkipped, 11390 - static_cast<int>(expected.size()));

  const auto after = testing::ReadProductRates(folder.Path());
  int updated = 0;
  for (const auto& [codigo, ncmText] : productNcm) {
    const std::string ncm = TrimBlanks(ncmText).substr(0, 8);
    // An empty code goes straight to end(), so a product without one is expected to keep its old
    // rates.
    const auto found = ncm.empty() ? expected.end() : expected.find(ncm);
    if (found == expected.end()) {
      EXPECT_EQ(after.at(codigo), before.at(codigo)) << codigo;
    } else {
      ExpectSameRates(after.at(codigo), found->second, codigo);
      ++updated;
    }
  }
  EXPECT_EQ(bench.taxUpdate.Counters().productsUpdated, updated);
  // Without this lower bound, a run in which no product matched would pass with both counts at
  // zero.
  EXPECT_GT(updated, 300);
  // Each of the 400 products leaves one line in the log, whether it was updated or not.
  EXPECT_EQ(bench.lb2.lines.size(), 400u);
}

}  // namespace
}  // namespace update
