/*
 * Checks that rewriting records and emptying tables change only the bytes they may. The tests work
 * on fixture tables copied into a temporary folder, or on a small table created there, and compare
 * the folder's files or the table's records with what was expected. Tables are closed, by scope or
 * by reset, before ExpectSound runs on their files. Where an operation is refused, the type of the
 * exception is checked and the files must be unchanged.
 */
#include <gtest/gtest.h>

#include "paradox/errors.h"
#include "paradox/table.h"
#include "write_support.h"

namespace paradox {
namespace {

using pelmarin_testing::TempFolder;
using testing::CopyFamily;
using testing::ExpectSound;
using testing::FolderBytes;

// AREACODES: AC is the key, State is in the maintained index, Cities in none.
TEST(RewriteTest, RewritesEveryRecordInIndexOrderAndNothingElse) {
  TempFolder folder;
  CopyFamily("paradoxdriver_v7", "AREACODES", folder.Path());
  const auto before = FolderBytes(folder.Path());
  {
    auto table = Table::Open(folder.Path(), "AREACODES.DB", Access::Write);
    const int cities = table->FieldIndex("Cities");
    // The walk follows an index while its records are rewritten under the cursor. That works
    // because Cities is not in the index, so no rewrite moves an entry.
    auto cursor = table->OpenCursor(table->Info().indexes[0].name);
    int n = 0;
    for (bool more = cursor->First(); more; more = cursor->Next()) {
      RecordBytes after = cursor->Record();
      table->Set(after, cities, "Rewritten " + std::to_string(n++));
      table->Rewrite(cursor->Record(), after);
    }
    EXPECT_EQ(n, 370);
  }
  const auto after = FolderBytes(folder.Path());
  for (const auto& [name, bytes] : before) {
    if (name == "AREACODES.DB") continue;
    EXPECT_EQ(after.at(name), bytes) << name << " changed";
  }
  // The .DB keeps its header and block headers; only record bytes differ.
  const std::string& oldDb = before.at("AREACODES.DB");
  const std::string& newDb = after.at("AREACODES.DB");
  ASSERT_EQ(oldDb.size(), newDb.size());
  // These offsets belong to this fixture: a 2048-byte header, then blocks of 16384 bytes, each
  // opening with 6 header bytes. The loop therefore compares bytes 2048 to 2053, then 18432 to
  // 18437, and so on.
  EXPECT_EQ(oldDb.substr(0, 2048), newDb.substr(0, 2048));
  for (std::size_t block = 2048; block < oldDb.size(); block += 16384) {
    EXPECT_EQ(oldDb.substr(block, 6), newDb.substr(block, 6));
  }
  ExpectSound(folder.Path(), "AREACODES.DB");
  auto table = Table::Open(folder.Path(), "AREACODES.DB", Access::Read);
  auto cursor = table->OpenCursor("");
  ASSERT_TRUE(cursor->First());
  // With position 0, rfind can match only at the start. The number is left out because the texts
  // were numbered in index order, while this cursor follows the table's own order.
  EXPECT_EQ(std::get<std::string>(table->Get(cursor->Record(), 2)).rfind("Rewritten ", 0), 0u);
}

// ZIPCODES: a primary index of two levels, found through for every record rewritten.
TEST(RewriteTest, FindsRecordsThroughATwoLevelPrimaryIndex) {
  TempFolder folder;
  CopyFamily("paradoxdriver_misc", "ZIPCODES", folder.Path());
  std::vector<std::string> expected;
  {
    auto table = Table::Open(folder.Path(), "ZIPCODES.DB", Access::Write);
    auto cursor = table->OpenCursor("");
    int n = 0;
    for (bool more = cursor->First(); more; more = cursor->Next(), ++n) {
      RecordBytes after = cursor->Record();
      // Changes records 0, 37, 74 and so on, so rewritten records lie among untouched ones. Both
      // kinds go into expected in walk order, which still holds afterwards because a rewrite
      // cannot change the key.
      if (n % 37 == 0) {
        table->Set(after, 2, "CITY " + std::to_string(n));
        table->Rewrite(cursor->Record(), after);
      }
      expected.emplace_back(after.begin(), after.end());
    }
  }
  EXPECT_EQ(testing::OurRecords(folder.Path(), "ZIPCODES.DB"), expected);
  ExpectSound(folder.Path(), "ZIPCODES.DB");
}

TEST(RewriteTest, RefusesKeyAndIndexedFieldsNamingTheIndex) {
  TempFolder folder;
  CopyFamily("paradoxdriver_v7", "AREACODES", folder.Path());
  const auto before = FolderBytes(folder.Path());
  auto table = Table::Open(folder.Path(), "AREACODES.DB", Access::Write);
  auto cursor = table->OpenCursor("");
  ASSERT_TRUE(cursor->First());
  const std::string index = table->Info().indexes[0].name;
  struct Case {
    int field;
    std::string expected;
  };
  // Field 0 is the key and field 1 is covered by the index, whose name must appear in the message
  // in quotes.
  for (const auto& c : {Case{0, "primary key"}, Case{1, "\"" + index + "\""}}) {
    RecordBytes after = cursor->Record();
    // Set stays outside the try block: changing the bytes in memory is allowed, and the refusal
    // has to come from Rewrite.
    table->Set(after, c.field, std::string("77"));
    try {
      table->Rewrite(cursor->Record(), after);
      ADD_FAILURE() << "field " << c.field << " was rewritten";
    } catch (const RefusedError& e) {
      EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
    }
  }
  table.reset();
  EXPECT_EQ(FolderBytes(folder.Path()), before);
}

// A rewrite may change any field no index covers, wherever it lies: the first one that may not
// change is refused, even after several that may, and nothing is written then.
TEST(RewriteTest, RefusesAChangedIndexedFieldBehindChangesThatMayStand) {
  TempFolder folder;
  TableSchema s;
  s.fields = {{"Id", FieldType::Long, 4},
              {"Note", FieldType::Alpha, 10},
              {"Name", FieldType::Alpha, 20},
              {"Price", FieldType::Number, 8},
              {"Tail", FieldType::Alpha, 10}};
  s.keyFields = 1;
  // Field numbers count from 0, so the index covers Name, with Note before it and Price and Tail
  // after it.
  s.indexes = {IndexDef{"ByName", {2}}};
  Table::Create(folder.Path(), "R.DB", s);
  auto table = Table::Open(folder.Path(), "R.DB", Access::Write);
  RecordBytes stored = table->BlankRecord();
  table->Set(stored, 0, std::int32_t{1});
  table->Set(stored, 2, std::string("Ana"));
  table->Insert(stored);
  struct Case {
    const char* name;
    std::vector<std::pair<int, Value>> changes;
    bool refused;
  };
  const Case cases[] = {
      {"the last field", {{4, std::string("z")}}, false},
      {"two fields apart", {{1, std::string("n")}, {4, std::string("t")}}, false},
      {"a field no index covers, then the indexed one",
       {{1, std::string("n")}, {2, std::string("Bia")}},
       true},
      {"fields around the indexed one",
       {{1, std::string("m")}, {2, std::string("Caio")}, {3, 2.5}},
       true},
      {"a number, then the last field", {{3, 7.25}, {4, std::string("u")}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from what the table holds now, so accepted changes add up: the last case
    // finds Note n from the second and adds Price 7.25 and Tail u.
    RecordBytes after = stored;
    for (const auto& [field, value] : c.changes) table->Set(after, field, value);
    const auto files = FolderBytes(folder.Path());
    if (c.refused) {
      try {
        table->Rewrite(stored, after);
        ADD_FAILURE() << "an indexed field was rewritten";
      } catch (const RefusedError& e) {
        EXPECT_NE(std::string(e.what()).find("\"ByName\""), std::string::npos) << e.what();
      }
      EXPECT_EQ(FolderBytes(folder.Path()), files);
      continue;
    }
    table->Rewrite(stored, after);
    // Rewrite is given the old record as well as the new one, so stored must follow each accepted
    // change. A refused case leaves it alone through the continue above.
    stored = after;
    auto cursor = table->OpenCursor("");
    ASSERT_TRUE(cursor->First());
    EXPECT_EQ(cursor->Record(), after);
  }
}

// One fixture family to empty. The stem also becomes the test's name, so it must be unique among
// the cases.
struct EmptyCase {
  const char* folder;
  const char* stem;
};

class EmptyTest : public ::testing::TestWithParam<EmptyCase> {};

// Real tables: a two-level primary index, a maintained composite index, a maintained single
// field index with a BLOB file.
TEST_P(EmptyTest, LeavesAnEmptyConsistentFamilyThatTakesNewRecords) {
  TempFolder folder;
  CopyFamily(GetParam().folder, GetParam().stem, folder.Path());
  const std::string name = std::string(GetParam().stem) + ".DB";
  const auto before = FolderBytes(folder.Path());
  Table::Empty(folder.Path(), name);
  ExpectSound(folder.Path(), name);
  EXPECT_TRUE(testing::OurRecords(folder.Path(), name).empty());
  const auto after = FolderBytes(folder.Path());
  for (const auto& [file, bytes] : before) {
    // The BLOB file has to stay the same although the table no longer has records. Lowering the
    // name lets .MB and .mb both match.
    if (testing::Lower(file).ends_with(".mb")) {
      EXPECT_EQ(after.at(file), bytes) << file;
    }
  }
  auto table = Table::Open(folder.Path(), name, Access::Write);
  RecordBytes r = table->BlankRecord();
  // An Alpha first field gets a text, another type a default Value. The table is empty, so this
  // one record cannot repeat a key.
  table->Set(
      r, 0,
      table->Info().fields[0].type == FieldType::Alpha ? Value{std::string("12345")} : Value{});
  table->Insert(r);
  table.reset();
  ExpectSound(folder.Path(), name);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, EmptyTest,
                         ::testing::Values(EmptyCase{"paradoxdriver_misc", "ZIPCODES"},
                                           EmptyCase{"paradoxdriver_v7", "AREACODES"},
                                           EmptyCase{"paradoxdriver_v7", "CUSTOMER"}),
                         [](const auto& param) { return std::string(param.param.stem); });

TEST(EmptyRefusalTest, RefusesWhileThisProcessHasTheTableOpen) {
  TempFolder folder;
  CopyFamily("paradoxdriver_v7", "AREACODES", folder.Path());
  const auto before = FolderBytes(folder.Path());
  auto reader = Table::Open(folder.Path(), "AREACODES.DB", Access::Read);
  EXPECT_THROW(Table::Empty(folder.Path(), "AREACODES.DB"), TableInUseError);
  EXPECT_EQ(FolderBytes(folder.Path()), before);
  // Closing the reader is the only step between the two calls, so the success of the second shows
  // that the open table caused the refusal.
  reader.reset();
  Table::Empty(folder.Path(), "AREACODES.DB");
}

}  // namespace
}  // namespace paradox
