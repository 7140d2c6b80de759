#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>

#include "demo/database.h"
#include "paradox/check.h"
#include "paradox/errors.h"
#include "paradox/field_codec.h"
#include "paradox/table.h"
#include "write_support.h"

namespace paradox {
namespace {

using pelmarin_testing::TempFolder;
using testing::ExpectSound;
using testing::FolderBytes;
using testing::OurRecords;

// The NCM table with a description, indexed on it and on two of the rates.
TableSchema Ncm() {
  TableSchema s = demo::CadNcmSchema();
  s.fields.push_back({"Descricao", FieldType::Alpha, 30});
  s.indexes = {{"Descricao", {5}}, {"idxTaxas", {2, 1}}};
  s.blockSize = 1024;  // small blocks: trees of several levels from a few thousand records
  return s;
}

RecordBytes NcmRecord(const Table& table, int n) {
  char code[16];
  std::snprintf(code, sizeof code, "%08d", n);
  RecordBytes r = table.BlankRecord();
  table.Set(r, 0, std::string(code));
  table.Set(r, 1, double(n % 97));
  table.Set(r, 2, double(n % 13));
  table.Set(r, 5, "Item " + std::to_string(n % 501));
  return r;
}

std::vector<RecordBytes> ShuffledRecords(const std::filesystem::path& folder,
                                         const std::string& name, int count) {
  auto table = Table::Open(folder, name, Access::Read);
  std::vector<RecordBytes> records;
  for (int i = 0; i < count; ++i) records.push_back(NcmRecord(*table, i * 7));
  std::shuffle(records.begin(), records.end(), std::mt19937(7));
  return records;
}

// Filled in one pass, a table reads in every order exactly as one stored record by record, passes
// the check and pxlib, and takes further stores.
TEST(FillTest, GivesTheTableThatStoresOneByOneGive) {
  TempFolder folder;
  Table::Create(folder.Path(), "FILL.DB", Ncm());
  Table::Create(folder.Path(), "ONE.DB", Ncm());
  const auto records = ShuffledRecords(folder.Path(), "FILL.DB", 3000);
  Table::Fill(folder.Path(), "FILL.DB", records);
  {
    auto one = Table::Open(folder.Path(), "ONE.DB", Access::Write);
    for (const auto& r : records) one->Insert(r);
  }
  ExpectSound(folder.Path(), "FILL.DB");
  for (const char* index : {"", "Descricao", "idxTaxas"}) {
    EXPECT_EQ(OurRecords(folder.Path(), "FILL.DB", index),
              OurRecords(folder.Path(), "ONE.DB", index))
        << index;
  }
  {
    auto table = Table::Open(folder.Path(), "FILL.DB", Access::Write);
    for (const int n : {3, 10501, 20994, 99999}) table->Insert(NcmRecord(*table, n));
  }
  ExpectSound(folder.Path(), "FILL.DB");
  EXPECT_EQ(OurRecords(folder.Path(), "FILL.DB", "Descricao").size(), 3004u);
}

TEST(FillTest, RefusesBeforeWritingAnything) {
  TempFolder folder;
  Table::Create(folder.Path(), "FILL.DB", Ncm());
  auto records = ShuffledRecords(folder.Path(), "FILL.DB", 100);
  struct Case {
    const char* what;
    std::vector<RecordBytes> records;
  };
  std::vector<Case> cases = {{"a repeated key", records}, {"a record of another width", records}};
  cases[0].records.push_back(records[42]);
  cases[1].records[17].push_back(0);
  const auto before = FolderBytes(folder.Path());
  for (const auto& c : cases) {
    EXPECT_THROW(Table::Fill(folder.Path(), "FILL.DB", c.records), RefusedError) << c.what;
    EXPECT_EQ(FolderBytes(folder.Path()), before) << c.what;
  }
  Table::Fill(folder.Path(), "FILL.DB", records);
  const auto filled = FolderBytes(folder.Path());
  EXPECT_THROW(Table::Fill(folder.Path(), "FILL.DB", {records[0]}), RefusedError)
      << "a table with records";
  EXPECT_EQ(FolderBytes(folder.Path()), filled);
}

// 65,000 two-byte keys in 1 KiB blocks: 509 records a block, 126 leaf entries below the first
// upper-level entry, so that entry stands above 64,134 records, more than its short can count.
TEST(FillTest, UpperIndexCountsSaturateAtTheLargestShort) {
  TempFolder folder;
  TableSchema s;
  s.fields = {{"N", FieldType::Short, 2}};
  s.keyFields = 1;
  s.blockSize = 1024;
  Table::Create(folder.Path(), "S.DB", s);
  std::vector<RecordBytes> records;
  {
    auto table = Table::Open(folder.Path(), "S.DB", Access::Read);
    for (int n = -32500; n < 32500; ++n) {
      RecordBytes r = table->BlankRecord();
      table->Set(r, 0, std::int32_t{n});
      records.push_back(std::move(r));
    }
  }
  Table::Fill(folder.Path(), "S.DB", std::move(records));
  ExpectSound(folder.Path(), "S.DB");

  // The root is block 1; its first entry is key, child, count.
  const auto px = folder.Path() / "S.PX";
  const std::string bytes = testing::ReadAll(px);
  const std::size_t headerSize =
      static_cast<std::size_t>(static_cast<unsigned char>(bytes[2])) |
      (static_cast<std::size_t>(static_cast<unsigned char>(bytes[3])) << 8);
  const std::size_t countAt = headerSize + 6 + 2 + 2;
  auto count = [&](const std::string& file) {
    return GetFeInt(std::span<const std::uint8_t>(
        reinterpret_cast<const std::uint8_t*>(file.data()) + countAt, 2));
  };
  EXPECT_EQ(count(bytes), 32767);

  // Stores below a saturated entry: a split (the tree rebuilt) and a store into a block with room
  // (the path's counts raised).
  {
    auto table = Table::Open(folder.Path(), "S.DB", Access::Write);
    for (const std::int32_t n : {-32700, -32699}) {
      RecordBytes r = table->BlankRecord();
      table->Set(r, 0, n);
      table->Insert(r);
    }
  }
  ExpectSound(folder.Path(), "S.DB");
  EXPECT_EQ(count(testing::ReadAll(px)), 32767);

  // Below the largest short the count must be exact.
  {
    std::string damaged = testing::ReadAll(px);
    std::uint8_t fe[2];
    PutFeInt(fe, 32766);
    damaged[countAt] = static_cast<char>(fe[0]);
    damaged[countAt + 1] = static_cast<char>(fe[1]);
    std::ofstream(px, std::ios::binary | std::ios::trunc) << damaged;
  }
  const auto problems = CheckTable(folder.Path(), "S.DB");
  EXPECT_TRUE(std::any_of(problems.begin(), problems.end(), [](const std::string& p) {
    return p.find("counts 32766 records") != std::string::npos;
  })) << ::testing::PrintToString(problems);
}

}  // namespace
}  // namespace paradox
