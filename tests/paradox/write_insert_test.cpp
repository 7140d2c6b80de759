#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <set>

#include "demo/database.h"
#include "paradox/errors.h"
#include "paradox/table.h"
#include "write_support.h"

namespace paradox {
namespace {

using pelmarin_testing::TempFolder;
using testing::CopyFamily;
using testing::ExpectSound;
using testing::FolderBytes;

// The NCM table with a description to index.
TableSchema Ncm(const char* sortOrder, bool withIndexes) {
  TableSchema s = demo::CadNcmSchema();
  s.sortOrder = sortOrder;
  s.fields.push_back({"Descricao", FieldType::Alpha, 30});
  if (withIndexes) {
    s.indexes = {{"Descricao", {5}}, {"idxTaxas", {2, 1}}};
  }
  return s;
}

// Zero padding makes text order equal numeric order: 7 and 14 become "00000007" and "00000014",
// whereas "14" would sort before "7". The random-order test relies on this when it sorts the
// numbers and expects the keys in that sequence.
std::string Code(int n) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%08d", n);
  return buffer;
}

// An empty text leaves field 5 as BlankRecord made it, but an empty code is still set, which gives
// the blank key that the refusal test needs.
RecordBytes NcmRecord(Table& table, const std::string& code, double rate, const std::string& text) {
  RecordBytes r = table.BlankRecord();
  table.Set(r, 0, code);
  table.Set(r, 1, rate);
  table.Set(r, 2, rate * 2);
  if (!text.empty()) table.Set(r, 5, text);
  return r;
}

std::vector<std::string> Keys(const std::filesystem::path& folder, const std::string& name,
                              const std::string& index) {
  std::vector<std::string> keys;
  auto table = Table::Open(folder, name, Access::Read);
  auto cursor = table->OpenCursor(index);
  for (bool more = cursor->First(); more; more = cursor->Next()) {
    keys.push_back(std::get<std::string>(table->Get(cursor->Record(), 0)));
  }
  return keys;
}

// Keys arriving in random order split blocks in the middle, grow the primary index to several
// levels (small blocks) and move records under the secondary indexes' hints.
TEST(InsertTest, RandomOrderKeepsEveryOrderAndIndexConsistent) {
  TempFolder folder;
  TableSchema schema = Ncm("ascii", true);
  schema.blockSize = 1024;
  Table::Create(folder.Path(), "NCM.DB", schema);
  std::vector<int> numbers(3000);
  // Multiples of 7 are distinct, so no insert can fail as a duplicate key.
  for (int i = 0; i < 3000; ++i) numbers[static_cast<std::size_t>(i)] = i * 7;
  std::shuffle(numbers.begin(), numbers.end(), std::mt19937(42));
  {
    auto table = Table::Open(folder.Path(), "NCM.DB", Access::Write);
    int stored = 0;
    for (const int n : numbers) {
      // The remainders repeat on purpose, giving the secondary indexes equal values to order: 0
      // and 679 both get rate 0, and 0 and 3507 both get "Item 0".
      table->Insert(NcmRecord(*table, Code(n), n % 97, "Item " + std::to_string(n % 501)));
      // Checks after 1000, 2000 and 3000 stores, while the writer still has the table open.
      if (++stored % 1000 == 0) ExpectSound(folder.Path(), "NCM.DB");
    }
  }
  std::sort(numbers.begin(), numbers.end());
  std::vector<std::string> expected;
  for (const int n : numbers) expected.push_back(Code(n));
  EXPECT_EQ(Keys(folder.Path(), "NCM.DB", ""), expected);
  // Only the counts are compared for the secondary indexes, because their walks do not come in key
  // order.
  EXPECT_EQ(Keys(folder.Path(), "NCM.DB", "Descricao").size(), expected.size());
  EXPECT_EQ(Keys(folder.Path(), "NCM.DB", "idxTaxas").size(), expected.size());
  ExpectSound(folder.Path(), "NCM.DB");
}

TEST(InsertTest, KeysInOrderFillBlocksAsTheOriginalEngineDoes) {
  TempFolder folder;
  Table::Create(folder.Path(), "NCM.DB", Ncm("ANSIINTL", false));
  auto table = Table::Open(folder.Path(), "NCM.DB", Access::Write);
  for (int i = 0; i < 500; ++i) table->Insert(NcmRecord(*table, Code(i), i, ""));
  table.reset();
  // 2 KiB blocks hold 29 records of 70 bytes; appending in key order leaves every block but the
  // last full (a split would leave them half full), so 500 records take 18 blocks.
  const auto db = testing::ReadAll(folder.Path() / "NCM.DB");
  // 17 full blocks hold 493 records and the 18th takes the other 7. The cast keeps the comparison
  // independent of whether char is signed.
  EXPECT_EQ(static_cast<unsigned char>(db[0x0C]), 18);
  ExpectSound(folder.Path(), "NCM.DB");
}

TEST(InsertTest, RefusalsLeaveEveryFileAsItWas) {
  TempFolder folder;
  Table::Create(folder.Path(), "NCM.DB", Ncm("ANSIINTL", true));
  auto table = Table::Open(folder.Path(), "NCM.DB", Access::Write);
  table->Insert(NcmRecord(*table, "0101.21", 1, "10"));
  table->Insert(NcmRecord(*table, "", 1, "11"));  // one blank key is allowed
  table->Insert(NcmRecord(*table, "0101-2 /", 1, "12"));
  const auto before = FolderBytes(folder.Path());
  struct Case {
    const char* what;
    RecordBytes record;
  };
  const std::vector<Case> cases = {
      {"duplicate key", NcmRecord(*table, "0101.21", 5, "99")},
      {"second blank key", NcmRecord(*table, "", 5, "98")},
      {"letters in a key under an intl sort order", NcmRecord(*table, "0101AB", 5, "97")},
      {"letters in an indexed text field under an intl sort order",
       NcmRecord(*table, "02", 5, "Abc")},
  };
  for (const auto& c : cases) {
    EXPECT_THROW(table->Insert(c.record), RefusedError) << c.what;
    EXPECT_EQ(FolderBytes(folder.Path()), before) << c.what;
  }
  table.reset();
  ExpectSound(folder.Path(), "NCM.DB");
}

TEST(InsertTest, AssignsAutoincrementAfterTheHighestValue) {
  TempFolder folder;
  TableSchema s;
  s.fields = {{"Id", FieldType::Autoinc, 4}, {"Name", FieldType::Alpha, 10}};
  s.keyFields = 1;
  Table::Create(folder.Path(), "A.DB", s);
  auto table = Table::Open(folder.Path(), "A.DB", Access::Write);
  RecordBytes r = table->BlankRecord();
  // The record handed back is the one stored, its counter assigned: the caller's stays as it was.
  const auto storedId = [&](const RecordBytes& stored) {
    return std::get<std::int32_t>(table->Get(stored, 0));
  };
  EXPECT_EQ(storedId(table->Insert(r).record), 1);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(table->Get(r, 0)));
  table->Set(r, 0, std::int32_t{10});
  EXPECT_EQ(storedId(table->Insert(r).record), 10);
  table->Set(r, 0, Value{});
  EXPECT_EQ(storedId(table->Insert(r).record), 11);
  std::vector<std::int32_t> ids;
  auto cursor = table->OpenCursor("");
  for (bool more = cursor->First(); more; more = cursor->Next()) {
    ids.push_back(std::get<std::int32_t>(table->Get(cursor->Record(), 0)));
  }
  EXPECT_EQ(ids, (std::vector<std::int32_t>{1, 10, 11}));
}

TEST(InsertTest, UnkeyedTablesAppend) {
  TempFolder folder;
  TableSchema s;
  s.fields = {{"Name", FieldType::Alpha, 200}, {"N", FieldType::Long, 4}};
  Table::Create(folder.Path(), "U.DB", s);
  auto table = Table::Open(folder.Path(), "U.DB", Access::Write);
  for (int i = 0; i < 50; ++i) {
    RecordBytes r = table->BlankRecord();
    table->Set(r, 1, std::int32_t{50 - i});
    table->Insert(r);
  }
  table.reset();
  ExpectSound(folder.Path(), "U.DB");
  EXPECT_EQ(testing::OurRecords(folder.Path(), "U.DB").size(), 50u);
}

// A real table with a primary index of two levels (686 blocks, 43 185 records): new keys between
// existing ones split full blocks in the middle of the chain.
TEST(InsertFixtureTest, TwoLevelPrimaryIndex) {
  TempFolder folder;
  CopyFamily("paradoxdriver_misc", "ZIPCODES", folder.Path());
  auto table = Table::Open(folder.Path(), "ZIPCODES.DB", Access::Write);
  const auto before = table->Info().recordCount;
  for (int i = 0; i < 400; ++i) {
    RecordBytes r = table->BlankRecord();
    char zip[8];
    std::snprintf(zip, sizeof zip, "%04dX", (i * 251) % 10000);
    table->Set(r, 0, std::string(zip));
    table->Set(r, 2, std::string("NEW TOWN"));
    table->Insert(r);
  }
  table.reset();
  ExpectSound(folder.Path(), "ZIPCODES.DB");
  EXPECT_EQ(static_cast<std::int64_t>(testing::OurRecords(folder.Path(), "ZIPCODES.DB").size()),
            before + 400);
}

// A real table with a maintained, case-insensitive composite index (AREACODES.XG0).
TEST(InsertFixtureTest, MaintainedSecondaryIndex) {
  TempFolder folder;
  CopyFamily("paradoxdriver_v7", "AREACODES", folder.Path());
  auto table = Table::Open(folder.Path(), "AREACODES.DB", Access::Write);
  ASSERT_EQ(table->Info().indexes.size(), 1u);
  // Copied because the name is needed again after the table is closed.
  const std::string index = table->Info().indexes[0].name;
  for (int i = 0; i < 30; ++i) {
    RecordBytes r = table->BlankRecord();
    table->Set(r, 0, "9" + std::to_string(1000 + i));
    // Alternating the text sends stores to two distant places in the index instead of one run.
    table->Set(r, 1, std::string(i % 2 == 0 ? "ZZ" : "AA"));
    table->Set(r, 2, std::string("Somewhere"));
    table->Insert(r);
  }
  // The index ignores letter case: lower-case text is stored folded; a letter whose folding is
  // not known cannot be placed exactly.
  RecordBytes lower = table->BlankRecord();
  table->Set(lower, 0, std::string("99998"));
  table->Set(lower, 1, std::string("zz"));
  table->Insert(lower);
  const auto before = FolderBytes(folder.Path());
  RecordBytes r = table->BlankRecord();
  table->Set(r, 0, std::string("99999"));
  // The escape ends before the t, which is not a hex digit, so the value is the single byte E9
  // followed by a t.
  table->Set(r, 1, std::string("\xE9t"));
  EXPECT_THROW(table->Insert(r), ValueRefusedError);
  EXPECT_TRUE(FolderBytes(folder.Path()) == before);
  table.reset();
  ExpectSound(folder.Path(), "AREACODES.DB");
  const auto keys = Keys(folder.Path(), "AREACODES.DB", index);
  // The 401 records are the fixture's 370, the 30 from the loop and the lower-case one; the
  // refused record adds none.
  ASSERT_EQ(keys.size(), 401u);
  EXPECT_EQ(keys.back(), "99998");  // "ZZ" sorts last, after the "ZZ" stored before it
}

// CUSTOMER.X06 indexes City under an 'intl' sort order, whose text weights are unknown.
TEST(InsertFixtureTest, TextIndexUnderIntlIsRefusedUntouched) {
  TempFolder folder;
  CopyFamily("paradoxdriver_v7", "CUSTOMER", folder.Path());
  // Taken before the table is opened and compared after it is closed, so opening and closing for
  // write must leave the bytes alone too.
  const auto before = FolderBytes(folder.Path());
  auto table = Table::Open(folder.Path(), "CUSTOMER.DB", Access::Write);
  RecordBytes r = table->BlankRecord();
  table->Set(r, table->FieldIndex("City"), std::string("Lisboa"));
  EXPECT_THROW(table->Insert(r), RefusedError);
  table.reset();
  EXPECT_EQ(FolderBytes(folder.Path()), before);
}

}  // namespace
}  // namespace paradox
