/*
 * Checks the text that GenerateIbptTable returns, cut into lines by ibpt::Lines and into cells by
 * Fields. One test holds the layout for several sizes, and the other checks the order and codes of
 * a larger table against Catalogue and AbsentCodes. All of it happens in memory, without files.
 */
#include "demo/ibpt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "demo/catalogue.h"
#include "ibpt/lines.h"

namespace demo {
namespace {

// Cuts at every semicolon and keeps empty cells, so "a;;b" gives three and an empty line gives
// one. Quotes are not honoured: a semicolon inside a description would add a cell and break the
// count of 13.
std::vector<std::string> Fields(std::string_view line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t semicolon = line.find(';', start);
    // For the last cell semicolon is npos, and substr cuts the oversized length off at the end of
    // the line.
    fields.emplace_back(line.substr(start, semicolon - start));
    if (semicolon == std::string_view::npos) break;
    start = semicolon + 1;
  }
  return fields;
}

TEST(GenerateIbptTableTest, HasThePublishedShapeForAnySize) {
  for (int dataLines : {0, 1, 5, 19, 20, 2000}) {
    SCOPED_TRACE(dataLines);
    const std::string bytes = GenerateIbptTable(dataLines);
    const ibpt::Lines lines(bytes);
    // With 0 data lines the header still stands alone, which makes the size 1.
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(dataLines) + 1);
    EXPECT_EQ(lines[0],
              "codigo;ex;tipo;descricao;nacionalfederal;importadosfederal;estadual;municipal;"
              "vigenciainicio;vigenciafim;chave;versao;fonte");
    // CR LF after every line, and no other breaks.
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\n'), dataLines + 1);
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\r'), dataLines + 1);
    EXPECT_EQ(bytes.substr(bytes.size() - 2), "\r\n");
    // regex_match needs the whole cell to fit: "13.45" passes, "13,45" and "5" do not.
    const std::regex rate("[0-9]+\\.[0-9]{2}");
    for (std::size_t i = 1; i < lines.size(); ++i) {
      const auto fields = Fields(lines[i]);
      // Stops the test here, because the checks below index cells up to 7.
      ASSERT_EQ(fields.size(), 13u) << lines[i];
      EXPECT_TRUE(fields[2] == "0" || fields[2] == "1" || fields[2] == "2") << lines[i];
      EXPECT_EQ(fields[3].front(), '"');
      EXPECT_EQ(fields[3].back(), '"');
      for (std::size_t f = 4; f < 8; ++f)
        EXPECT_TRUE(std::regex_match(fields[f], rate)) << lines[i];
    }
  }
}

TEST(GenerateIbptTableTest, HoldsTheCatalogueCodesFirstLinePlainAndNoAbsentCode) {
  const std::string bytes = GenerateIbptTable(2000);
  const ibpt::Lines lines(bytes);
  std::map<std::string, std::string> firstEx;  // code -> ex of its first line
  std::string previousGoods;
  std::string previousType = "0";
  int exceptionLines = 0;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const auto fields = Fields(lines[i]);
    // Comparing as text gives the numeric order because the types are single digits.
    EXPECT_GE(fields[2], previousType) << "goods, then services, then LC items";
    previousType = fields[2];
    if (fields[2] == "0") {
      EXPECT_EQ(fields[0].size(), 8u);
      // Equal codes may follow each other, since one code can have several lines that differ in
      // ex.
      EXPECT_GE(fields[0], previousGoods) << "goods codes ascend";
      previousGoods = fields[0];
      EXPECT_EQ(fields[7], "0.00") << "municipal share only on services";
    }
    if (!fields[1].empty()) ++exceptionLines;
    // emplace leaves an existing entry alone, so the map keeps the ex of the first line; assigning
    // would keep the last.
    firstEx.emplace(fields[0], fields[1]);
  }
  EXPECT_EQ(Fields(lines[1])[0], "00000000");
  EXPECT_GT(exceptionLines, 0);
  for (const CatalogueItem& item : Catalogue()) {
    const auto found = firstEx.find(std::string(item.ncm));
    ASSERT_NE(found, firstEx.end()) << item.ncm;
    EXPECT_EQ(found->second, "") << "the plain line comes first";
  }
  for (std::string_view absent : AbsentCodes()) {
    EXPECT_EQ(firstEx.count(std::string(absent)), 0u) << absent;
  }
  // Plain char may be signed, and then no byte would reach 0x80 without the cast.
  EXPECT_TRUE(std::any_of(bytes.begin(), bytes.end(),
                          [](char c) { return static_cast<unsigned char>(c) >= 0x80; }));
  EXPECT_EQ(GenerateIbptTable(2000), bytes) << "the same seed gives the same table";
}

}  // namespace
}  // namespace demo
