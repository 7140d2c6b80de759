#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "paradox/check.h"
#include "paradox/errors.h"
#include "paradox/table.h"
#include "write_support.h"

// Tables at the last block the format can address. Small blocks and wide records keep them small:
// three records to a 1 KiB block, so 32767 blocks are under 100,000 records and 32 MiB.
namespace paradox {
namespace {

using pelmarin_testing::TempFolder;
using testing::ExpectSound;
using testing::FolderBytes;

constexpr int kPerBlock = 3;
constexpr int kLastBlock = 32767;

TableSchema Wide() {
  TableSchema s;
  s.fields = {{"Codigo", FieldType::Alpha, 8},
              {"Texto", FieldType::Alpha, 255},
              {"Resto", FieldType::Alpha, 57}};
  s.keyFields = 1;
  s.blockSize = 1024;
  return s;
}

// Keys step by two, so that a key between two stored ones lands inside a full block.
RecordBytes Record(const Table& table, int n) {
  char code[16];
  std::snprintf(code, sizeof code, "%08d", n);
  RecordBytes r = table.BlankRecord();
  table.Set(r, 0, std::string(code));
  table.Set(r, 1, std::string("texto ") + code);
  return r;
}

std::vector<RecordBytes> Records(const std::filesystem::path& folder, const std::string& name,
                                 int count) {
  auto table = Table::Open(folder, name, Access::Read);
  std::vector<RecordBytes> records;
  records.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) records.push_back(Record(*table, 2 * i));
  return records;
}

std::int64_t Count(const std::filesystem::path& folder, const std::string& name) {
  return Table::Open(folder, name, Access::Read)->Info().recordCount;
}

// Filled to one record short of its last addressable block, the table takes the record that fits
// there, then refuses every store that needs a 32768th block (at the end, or a split inside it),
// one by one or within a batch, leaving every file as it was and the table sound.
TEST(LimitsTest, ATableAtItsLastAddressableBlockTakesWhatFitsAndRefusesTheNextBlock) {
  TempFolder folder;
  Table::Create(folder.Path(), "EDGE.DB", Wide());
  const int filled = kLastBlock * kPerBlock - 1;
  Table::Fill(folder.Path(), "EDGE.DB", Records(folder.Path(), "EDGE.DB", filled));
  ASSERT_EQ(Table::Open(folder.Path(), "EDGE.DB", Access::Read)->Info().recordCount, filled);

  {
    auto table = Table::Open(folder.Path(), "EDGE.DB", Access::Write);
    table->Insert(Record(*table, 2 * filled));
  }
  ExpectSound(folder.Path(), "EDGE.DB");
  const auto full = FolderBytes(folder.Path());
  const auto headerSize = static_cast<std::size_t>(
      Table::Open(folder.Path(), "EDGE.DB", Access::Read)->Info().headerSize);
  EXPECT_EQ(full.at("EDGE.DB").size(), headerSize + std::size_t{kLastBlock} * 1024u)
      << "the file ends with block 32767";

  struct Case {
    const char* what;
    int key;
  } const cases[] = {{"a record after the last", 2 * filled + 2},
                     {"a record inside a full block", 1001}};
  for (const Case& c : cases) {
    for (const bool batch : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (batch ? ", in a batch" : ""));
      auto table = Table::Open(folder.Path(), "EDGE.DB", Access::Write);
      auto held = batch ? table->StartBatch() : nullptr;
      try {
        table->Insert(Record(*table, c.key));
        ADD_FAILURE() << "stored";
      } catch (const TableFullError& e) {
        EXPECT_NE(std::string(e.what()).find("EDGE.DB"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("32768"), std::string::npos) << e.what();
      }
      if (held) held->Finish();
    }
  }
  EXPECT_TRUE(FolderBytes(folder.Path()) == full) << "a refused store changed the files";
  EXPECT_EQ(Count(folder.Path(), "EDGE.DB"), filled + 1);
  ExpectSound(folder.Path(), "EDGE.DB");
}

// A fill is refused whole, before its first write, when the records would need a block past the
// last: exactly the records of 32767 full blocks fit, one more does not.
TEST(LimitsTest, FillRefusesRecordsThatNeedABlockPastTheLast) {
  TempFolder folder;
  Table::Create(folder.Path(), "FULL.DB", Wide());
  Table::Create(folder.Path(), "OVER.DB", Wide());
  const auto before = FolderBytes(folder.Path());
  auto records = Records(folder.Path(), "OVER.DB", kLastBlock * kPerBlock + 1);
  EXPECT_THROW(Table::Fill(folder.Path(), "OVER.DB", records), TableFullError);
  EXPECT_TRUE(FolderBytes(folder.Path()) == before) << "a refused fill changed the files";
  EXPECT_TRUE(CheckTable(folder.Path(), "OVER.DB").empty());

  records.pop_back();
  Table::Fill(folder.Path(), "FULL.DB", std::move(records));
  EXPECT_EQ(Count(folder.Path(), "FULL.DB"), kLastBlock * kPerBlock);
  EXPECT_TRUE(CheckTable(folder.Path(), "FULL.DB").empty());
}

}  // namespace
}  // namespace paradox
