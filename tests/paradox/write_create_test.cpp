/*
 * Creates tables from schemas and checks what lands on disk. The parameterized test compares the
 * file names with the expected list, reopens the table to compare its header with the schema, then
 * closes it and has the files checked, so the schema is both input and expected result. The
 * refusal tests hand Create schemas or a name it must reject and check that the folder is as it
 * was. The last test checks the block size picked for a wide and a narrow record.
 */
#include <gtest/gtest.h>

#include "demo/database.h"
#include "paradox/errors.h"
#include "paradox/table.h"
#include "write_support.h"

namespace paradox {
namespace {

using pelmarin_testing::TempFolder;
using testing::ExpectSound;
using testing::FolderBytes;

// Seventeen fields, one per type. No key count is set here, and the expected family has a .MB for
// the BLOB fields but no .PX. Notes has size 20 because a Memo of size 10 is refused, as the
// refusal test shows.
TableSchema EveryType(int level) {
  TableSchema s;
  s.level = level;
  s.fields = {{"Code", FieldType::Long, 4},    {"Name", FieldType::Alpha, 40},
              {"Price", FieldType::Money, 8},  {"Rate", FieldType::Number, 8},
              {"Count", FieldType::Short, 2},  {"Day", FieldType::Date, 4},
              {"Clock", FieldType::Time, 4},   {"Stamp", FieldType::Timestamp, 8},
              {"Flag", FieldType::Logical, 1}, {"Serial", FieldType::Autoinc, 4},
              {"Amount", FieldType::Bcd, 2},   {"Raw", FieldType::Bytes, 6},
              {"Notes", FieldType::Memo, 20},  {"Picture", FieldType::Graphic, 10},
              {"Blob", FieldType::Binary, 10}, {"Rich", FieldType::FormattedMemo, 11},
              {"Ole", FieldType::Ole, 10}};
  return s;
}

struct CreateCase {
  const char* name;
  TableSchema schema;
  std::vector<std::string> files;  // the family as created, in any order
};

class CreateTest : public ::testing::TestWithParam<CreateCase> {};

TEST_P(CreateTest, WritesAFamilyThatOpensChecksAndReadsThroughPxlib) {
  const CreateCase& c = GetParam();
  TempFolder folder;
  Table::Create(folder.Path(), "T.DB", c.schema);

  std::vector<std::string> files;
  // The names are not sorted here, so the comparison relies on FolderBytes giving them in order.
  // Comparing whole lists also catches a file too many.
  for (const auto& [name, bytes] : FolderBytes(folder.Path())) files.push_back(name);
  std::vector<std::string> expected = c.files;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(files, expected);

  auto table = Table::Open(folder.Path(), "T.DB", Access::Read);
  const TableInfo& info = table->Info();
  EXPECT_EQ(info.level, c.schema.level);
  EXPECT_EQ(info.recordCount, 0);
  EXPECT_EQ(info.keyFields, c.schema.keyFields);
  // Below level 4 neither code page nor sort order is reported: the Level3 case is created with
  // ascii and 437 and must read back an empty name and 0.
  EXPECT_EQ(info.codePage, c.schema.level >= 4 ? c.schema.codePage : 0);
  EXPECT_EQ(testing::Lower(info.sortOrderName),
            c.schema.level >= 4 ? testing::Lower(c.schema.sortOrder) : "");
  ASSERT_EQ(info.fields.size(), c.schema.fields.size());
  for (std::size_t i = 0; i < info.fields.size(); ++i) {
    EXPECT_EQ(info.fields[i].name, c.schema.fields[i].name);
    EXPECT_EQ(info.fields[i].type, c.schema.fields[i].type);
    EXPECT_EQ(info.fields[i].size, c.schema.fields[i].size);
  }
  ASSERT_EQ(info.indexes.size(), c.schema.indexes.size());
  // Indexes are matched by name, so they may come back in another order. The ASSERT has to precede
  // any use of found, which may be the end iterator.
  for (const IndexDef& want : c.schema.indexes) {
    const auto found = std::find_if(info.indexes.begin(), info.indexes.end(),
                                    [&](const IndexDef& got) { return got.name == want.name; });
    ASSERT_NE(found, info.indexes.end()) << want.name;
    EXPECT_EQ(found->fields, want.fields) << want.name;
    EXPECT_EQ(found->caseInsensitive, want.caseInsensitive) << want.name;
    EXPECT_TRUE(found->maintained) << want.name;
  }
  table.reset();
  ExpectSound(folder.Path(), "T.DB");
}

TableSchema Indexed() {
  TableSchema s = demo::CadNcmSchema();
  s.fields.push_back({"Descricao", FieldType::Alpha, 70});
  // Field 5 is the Descricao just added. Among the expected files, the index on field 1 alone
  // gives .X02 and .Y02, its place counted from one, and the other two give .XG0 and .XG1 with
  // their .Y files.
  s.indexes = {{"idxDescricao", {5}, true, false, false, true},
               {"PercAproxTrib", {1}, true, false, false, false},
               {"idxPair", {2, 3}, true, false, false, false}};
  return s;
}

TableSchema Level(TableSchema s, int level, const char* sortOrder, int codePage) {
  s.level = level;
  s.sortOrder = sortOrder;
  s.codePage = codePage;
  return s;
}

INSTANTIATE_TEST_SUITE_P(
    Schemas, CreateTest,
    ::testing::Values(
        CreateCase{"Ncm", demo::CadNcmSchema(), {"T.DB", "T.PX"}},
        CreateCase{"EveryTypeUnkeyed", EveryType(7), {"T.DB", "T.MB"}},
        CreateCase{"EveryTypeLevel5", EveryType(5), {"T.DB", "T.MB"}},
        CreateCase{"Indexes",
                   Indexed(),
                   {"T.DB", "T.PX", "T.XG0", "T.YG0", "T.X02", "T.Y02", "T.XG1", "T.YG1"}},
        CreateCase{"Level4Intl", Level(demo::CadNcmSchema(), 4, "intl", 437), {"T.DB", "T.PX"}},
        CreateCase{
            "Level5Ansi", Level(demo::CadNcmSchema(), 5, "ANSIINTL", 1252), {"T.DB", "T.PX"}},
        CreateCase{"Level3", Level(demo::CadNcmSchema(), 3, "ascii", 437), {"T.DB", "T.PX"}}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(CreateRefusalTest, RefusesSchemasTheFormatCannotHoldAndTouchesNothing) {
  struct Case {
    const char* what;
    TableSchema schema;
  };
  // Applies one change to a schema that the Ncm case creates successfully, so a refusal can be put
  // down to that change.
  auto with = [](auto change) {
    TableSchema s = demo::CadNcmSchema();
    change(s);
    return s;
  };
  const std::vector<Case> cases = {
      {"no fields", with([](TableSchema& s) {
         s.fields.clear();
         // The key count goes to 0 as well, otherwise the schema would also have a key without
         // fields.
         s.keyFields = 0;
       })},
      {"duplicate name", with([](TableSchema& s) { s.fields[1].name = "codigoncm"; })},
      {"long name", with([](TableSchema& s) { s.fields[1].name = std::string(26, 'a'); })},
      {"alpha too long", with([](TableSchema& s) { s.fields[0].size = 256; })},
      {"number of size 4", with([](TableSchema& s) { s.fields[1].size = 4; })},
      {"blob key", with([](TableSchema& s) {
         s.fields[0] = {"Notes", FieldType::Memo, 20};
       })},
      {"memo without leader", with([](TableSchema& s) {
         s.fields.push_back({"Notes", FieldType::Memo, 10});
       })},
      {"level 5 type at level 4", with([](TableSchema& s) {
         s.level = 4;
         s.fields[1] = {"L", FieldType::Logical, 1};
       })},
      {"unknown level", with([](TableSchema& s) { s.level = 6; })},
      {"unknown sort order", with([](TableSchema& s) { s.sortOrder = "klingon"; })},
      {"index on unkeyed table", with([](TableSchema& s) {
         s.keyFields = 0;
         s.indexes = {{"i", {1}}};
       })},
      {"index on missing field", with([](TableSchema& s) {
         // Fields count from 0 and this schema has five, so 9 is past the end.
         s.indexes = {{"i", {9}}};
       })},
      {"descending below level 7", with([](TableSchema& s) {
         s.level = 5;
         s.indexes = {{"i", {1}, true, true}};
       })},
      {"record too wide for any block", with([](TableSchema& s) {
         // Each field has an allowed width; together they add 60 times 255, or 15,300 bytes, to
         // the record.
         for (int i = 0; i < 60; ++i)
           s.fields.push_back({"F" + std::to_string(i), FieldType::Alpha, 255});
       })},
      {"block size not allowed", with([](TableSchema& s) { s.blockSize = 5000; })},
      {"name outside the code page", with([](TableSchema& s) {
         s.codePage = 437;
         // The escape ends at the o, which is no hex digit, so it gives the single byte 0x80.
         s.fields[1].name = "Pre\x80o";
       })},
  };
  for (const auto& c : cases) {
    // Each case gets a new folder, so a file left by one cannot show up in the next.
    TempFolder folder;
    EXPECT_THROW(Table::Create(folder.Path(), "T.DB", c.schema), RefusedError) << c.what;
    EXPECT_TRUE(FolderBytes(folder.Path()).empty()) << c.what;
  }
}

TEST(CreateRefusalTest, NeverOverwritesAFamilyWhateverTheLetterCase) {
  TempFolder folder;
  Table::Create(folder.Path(), "ncm.db", demo::CadNcmSchema());
  const auto before = FolderBytes(folder.Path());
  // Where file names are case-sensitive, NCM.DB would be a new file beside ncm.db, so Create
  // itself has to ignore case when it looks for an existing family.
  EXPECT_THROW(Table::Create(folder.Path(), "NCM.DB", demo::CadNcmSchema()), RefusedError);
  EXPECT_EQ(FolderBytes(folder.Path()), before);
  EXPECT_TRUE(before.count("ncm.px"));  // the family follows the letter case of its .DB
}

TEST(CreateTest, FitsTheBlockToTheRecord) {
  TempFolder folder;
  TableSchema wide = demo::CadNcmSchema();
  // Four texts of 255 bytes add 1,020 to the record, which moves the block from the narrow table's
  // 2048 bytes to 4096.
  for (int i = 0; i < 4; ++i)
    wide.fields.push_back({"Text" + std::to_string(i), FieldType::Alpha, 255});
  Table::Create(folder.Path(), "WIDE.DB", wide);
  Table::Create(folder.Path(), "NARROW.DB", demo::CadNcmSchema());
  EXPECT_EQ(Table::Open(folder.Path(), "WIDE.DB", Access::Read)->Info().blockSize, 4096);
  EXPECT_EQ(Table::Open(folder.Path(), "NARROW.DB", Access::Read)->Info().blockSize, 2048);
}

}  // namespace
}  // namespace paradox
