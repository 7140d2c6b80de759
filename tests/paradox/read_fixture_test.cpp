// Every real table opens, reads whole and passes (or fails, for its documented oddity) the
// integrity check; indexes, seeks, BLOBs and file lookup on real files.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "paradox/check.h"
#include "paradox/errors.h"
#include "paradox/table.h"
#include "write_support.h"

namespace paradox {
namespace {

using pelmarin_testing::TempFolder;
using testing::CopyFamily;
using testing::kFixtures;

// One row describes one real table; EveryFixture runs its single test once per row and compares
// these values with Table::Info(), with full cursor walks and with CheckTable.
struct FixtureCase {
  const char* folder;
  const char* name;
  // Checked against the header's count, against a walk of the table and against a walk of each
  // maintained index, so the three must agree.
  std::int64_t records;
  int level;
  int blockSize;
  int codePage;
  const char* checkProblem;  // nullptr: clean; else a text the one problem line holds
};

const FixtureCase kCases[] = {
    {"paradoxdriver_v7", "AREACODES.DB", 370, 7, 16384, 1252, nullptr},
    {"paradoxdriver_v7", "CUSTOMER.DB", 20, 7, 2048, 1252, nullptr},
    {"paradoxdriver_v7", "County.DB", 3218, 7, 16384, 437, nullptr},
    {"paradoxdriver_misc", "GENERAL.DB", 3, 5, 2048, 936, nullptr},
    {"paradoxdriver_misc", "ROMAN8.db", 1, 4, 2048, 0, nullptr},
    // The last block is cut short by the end of the file; its records are all there.
    {"paradoxdriver_misc", "ZIPCODES.DB", 43185, 4, 2048, 437, nullptr},
    {"paradoxdriver_misc", "bcd.db", 3, 5, 2048, 850, nullptr},
    // Its index is not maintained and lags the table (no entry for the one record).
    {"paradoxdriver_misc", "case.db", 1, 4, 2048, 1252, nullptr},
    {"paradoxdriver_misc", "indexed.db", 0, 7, 2048, 1252, nullptr},
    {"paradoxdriver_misc", "logical.db", 4, 5, 2048, 1252, nullptr},
    {"paradoxdriver_misc", "memo.db", 2, 5, 2048, 850, nullptr},
    {"paradoxdriver_misc", "time.db", 3, 5, 2048, 1252, nullptr},
    {"paradoxdriver_misc", "timestamp.db", 2, 5, 2048, 850, nullptr},
    {"paradoxdriver_v3", "AREACODE.DB", 239, 3, 1024, 0, nullptr},
    // Keyed tables published without their primary index: readable, not writable.
    {"paradoxdriver_v3", "STATES.DB", 53, 3, 1024, 0, "primary index (.PX) is missing"},
    {"rparadox", "TypSammlung.DB", 5, 7, 2048, 1252, "primary index (.PX) is missing"},
    {"rparadox", "empty.db", 0, 7, 2048, 1252, nullptr},
    {"rparadox", "of_cp866.db", 2197, 4, 2048, 866, nullptr},
};

// GoogleTest finds this overload through the argument's namespace, so it has to stay beside
// FixtureCase; without it a failing parameter prints as raw bytes.
void PrintTo(const FixtureCase& c, std::ostream* os) { *os << c.folder << "/" << c.name; }

class EveryFixture : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(EveryFixture, OpensReadsEveryFieldAndChecks) {
  const FixtureCase& c = GetParam();
  const auto folder = kFixtures / c.folder;
  auto table = Table::Open(folder, c.name, Access::Read);
  const TableInfo& info = table->Info();
  EXPECT_EQ(info.recordCount, c.records);
  EXPECT_EQ(info.level, c.level);
  EXPECT_EQ(info.blockSize, c.blockSize);
  EXPECT_EQ(info.codePage, c.codePage);

  std::int64_t count = 0;
  auto cursor = table->OpenCursor("");
  for (bool more = cursor->First(); more; more = cursor->Next()) {
    for (std::size_t f = 0; f < info.fields.size(); ++f) {
      // The value is thrown away: this asks only that each stored field can be decoded. EXPECT
      // rather than ASSERT lets the walk go on, so one run names each bad field.
      EXPECT_NO_THROW(table->Get(cursor->Record(), static_cast<int>(f))) << info.fields[f].name;
    }
    ++count;
  }
  EXPECT_EQ(count, c.records);
  for (const auto& index : info.indexes) {
    // An index that is not maintained may lag behind the table, so its count proves nothing: for
    // case.db the walk would give 0 against 1 record.
    if (!index.maintained) continue;
    std::int64_t inIndex = 0;
    auto byIndex = table->OpenCursor(index.name);
    for (bool more = byIndex->First(); more; more = byIndex->Next()) ++inIndex;
    EXPECT_EQ(inIndex, c.records) << index.name;
  }

  const auto problems = CheckTable(folder, c.name);
  if (c.checkProblem == nullptr) {
    // problems.front() is evaluated only when the expectation fails, that is when the list has an
    // element, so an empty list is never dereferenced.
    EXPECT_TRUE(problems.empty()) << problems.front();
  } else {
    // ASSERT, because the next line indexes problems[0] and must not run on an empty list. Exactly
    // one problem also means that the missing index brings no follow-up reports.
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].find(c.checkProblem), std::string::npos) << problems[0];
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, EveryFixture, ::testing::ValuesIn(kCases),
                         [](const auto& param) {
                           // GoogleTest takes only letters, digits and underscores in a
                           // parameter's name, so ZIPCODES.DB becomes ZIPCODES_DB. The folder is
                           // left out, so a new row needs a file name that is still unique after
                           // this replacement.
                           std::string name = param.param.name;
                           for (char& ch : name) {
                             // The cast is needed because std::isalnum is undefined for negative
                             // values, which a plain char above 0x7F can be.
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

TEST(Fixtures, PasswordProtectedTablesAreRefused) {
  for (const char* name : {"encrypted.db", "encrypted35.db", "encryptedmemo.db"}) {
    const auto folder = kFixtures / "paradoxdriver_encrypted";
    try {
      Table::Open(folder, name, Access::Read);
      // Reached only when Open returns. An exception of a type other than PasswordError is not
      // caught below and fails the test as well.
      ADD_FAILURE() << name << " opened";
    } catch (const PasswordError& e) {
      EXPECT_NE(std::string(e.what()).find(name), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("password"), std::string::npos) << e.what();
    }
    // CheckTable reports the refusal as its one problem and does not throw, unlike for a missing
    // file, where it throws FileError.
    EXPECT_EQ(CheckTable(folder, name).size(), 1u) << name;
  }
}

TEST(Fixtures, KeyedTableWithoutPrimaryIndexIsNotWritable) {
  // The same table opens with Access::Read in kCases, so it is the write access alone that is
  // refused here.
  EXPECT_THROW(Table::Open(kFixtures / "rparadox", "TypSammlung.DB", Access::Write), FormatError);
}

// Collects the records in the order the cursor gives them. They are copied into the vector, so
// they outlive the cursor, which ends with this function; a table without records gives an empty
// vector.
std::vector<RecordBytes> Walk(Table& table, const std::string& index) {
  std::vector<RecordBytes> out;
  auto cursor = table.OpenCursor(index);
  for (bool more = cursor->First(); more; more = cursor->Next()) out.push_back(cursor->Record());
  return out;
}

TEST(Fixtures, SecondaryIndexWalksInTheIndexFilesOrder) {
  auto table = Table::Open(kFixtures / "paradoxdriver_v7", "CUSTOMER.DB", Access::Read);
  ASSERT_EQ(table->Info().indexes.size(), 1u);
  EXPECT_EQ(table->Info().indexes[0].name, "City");
  // The field is stored as "City"; asking for "city" here and for the index "CITY" below also
  // checks that both lookups ignore letter case.
  const int city = table->FieldIndex("city");
  const auto byCity = Walk(*table, "CITY");
  auto byKey = Walk(*table, "");
  ASSERT_EQ(byCity.size(), byKey.size());
  // Compares neighbours, starting at 1 so that i - 1 is valid. LE and not LT, because customers
  // may share a city.
  for (std::size_t i = 1; i < byCity.size(); ++i) {
    EXPECT_LE(std::get<std::string>(table->Get(byCity[i - 1], city)),
              std::get<std::string>(table->Get(byCity[i], city)));
  }
  // Sorting both lists removes their order and leaves their contents: equality then means the
  // index yields each record as often as the table does, with none lost or repeated. byCity itself
  // keeps its order, hence the copy.
  auto sorted = byCity;
  std::sort(sorted.begin(), sorted.end());
  std::sort(byKey.begin(), byKey.end());
  EXPECT_EQ(sorted, byKey);
  EXPECT_THROW(table->OpenCursor("Nowhere"), Error);
}

TEST(Fixtures, StaleHintFallsBackToThePrimaryIndex) {
  TempFolder scratch;
  // The test overwrites bytes of the index file, so it works on a copy and leaves the fixture as
  // it is.
  CopyFamily("paradoxdriver_v7", "CUSTOMER", scratch.Path());
  // The temporary table lives until the end of this statement, so it is gone before the index file
  // is changed below.
  const auto before = Walk(*Table::Open(scratch.Path(), "CUSTOMER.DB", Access::Read), "City");
  // X06 records are City (15), CustNo (4), block hint (2); block 1 follows a 0x800 header.
  const std::size_t recordSize = 21;
  // Two wrong hints: a low block number, and 127, far more blocks than 20 records need.
  for (std::uint8_t wrongBlock : {std::uint8_t{3}, std::uint8_t{0x7F}}) {
    {
      // The inner scope closes the stream, which flushes the patched bytes before the table is
      // opened again.
      std::fstream x(scratch.Path() / "CUSTOMER.X06",
                     std::ios::in | std::ios::out | std::ios::binary);
      for (std::size_t i = 0; i < 5; ++i) {
        // 0x806 is the 0x800 file header plus the 6-byte block header, and 19 skips City (15) and
        // CustNo (4). For i = 1 that gives 2054 + 21 + 19 = 2094.
        x.seekp(static_cast<std::streamoff>(0x806 + i * recordSize + 19));
        // Paradox stores its shorts high byte first with the sign bit inverted, so the bytes 80 03
        // read as block 3.
        const char hint[2] = {static_cast<char>(0x80), static_cast<char>(wrongBlock)};
        x.write(hint, 2);
      }
    }
    EXPECT_EQ(Walk(*Table::Open(scratch.Path(), "CUSTOMER.DB", Access::Read), "City"), before);
  }
}

TEST(Fixtures, SeekFindsEveryKeyThroughATwoLevelIndex) {
  auto table = Table::Open(kFixtures / "paradoxdriver_misc", "ZIPCODES.DB", Access::Read);
  const auto all = Walk(*table, "");
  auto cursor = table->OpenCursor("");
  // Samples the table instead of seeking all 43185 records: 44 seeks, from record 0 to record
  // 42871.
  for (std::size_t i = 0; i < all.size(); i += 997) {
    ASSERT_TRUE(cursor->Seek(all[i], 1)) << i;
    EXPECT_EQ(cursor->Record(), all[i]);
  }
  ASSERT_TRUE(cursor->Seek(all.back(), 1));
  // A failed Next at the end leaves the cursor on the last record instead of on nothing, as the
  // line after it checks.
  EXPECT_FALSE(cursor->Next());
  EXPECT_EQ(cursor->Record(), all.back());

  RecordBytes missing = table->BlankRecord();
  table->Set(missing, 0, std::string("00000"));
  // Puts the cursor on a known record first, so that the failed seek can be shown to leave it
  // there.
  ASSERT_TRUE(cursor->Seek(all[100], 1));
  EXPECT_FALSE(cursor->Seek(missing, 1));
  EXPECT_EQ(cursor->Record(), all[100]);  // unmoved
}

TEST(Fixtures, SeekOnASecondaryIndexAndBackToTheRecord) {
  auto table = Table::Open(kFixtures / "paradoxdriver_v7", "CUSTOMER.DB", Access::Read);
  auto byCity = table->OpenCursor("City");
  RecordBytes probe = table->BlankRecord();
  // Only City is filled in; the other fields stay blank, and the seek still has to land on a
  // customer of that city.
  table->Set(probe, table->FieldIndex("City"), std::string("Los Gatos"));
  ASSERT_TRUE(byCity->Seek(probe, 1));
  EXPECT_EQ(std::get<std::string>(table->Get(byCity->Record(), table->FieldIndex("City"))),
            "Los Gatos");
  // A copy, since byCity is moved to the start of its index below while this record is still
  // needed for comparison.
  const RecordBytes current = byCity->Record();
  auto byKey = table->OpenCursor("");
  ASSERT_TRUE(byKey->SeekRecord(current));
  EXPECT_EQ(byKey->Record(), current);
  // Takes the cursor back to the start of the index, so that SeekRecord has to find the record
  // again.
  ASSERT_TRUE(byCity->First());
  ASSERT_TRUE(byCity->SeekRecord(current));
  EXPECT_EQ(byCity->Record(), current);
}

TEST(Fixtures, BlobsReadFromEveryStorageKind) {
  // memo.db: one memo held in a whole block, one sub-allocated; CUSTOMER: memos in both.
  auto memo = Table::Open(kFixtures / "paradoxdriver_misc", "memo.db", Access::Read);
  const auto records = Walk(*memo, "");
  ASSERT_EQ(records.size(), 2u);
  const auto first = std::get<std::string>(memo->Get(records[0], 1));
  const auto second = std::get<std::string>(memo->Get(records[1], 1));
  EXPECT_EQ(first.substr(0, 22), "0123456789001234567890");
  EXPECT_GT(first.size(), 500u);
  EXPECT_EQ(second, "01234567890\n");

  auto typ = Table::Open(kFixtures / "rparadox", "TypSammlung.DB", Access::Read);
  bool found = false;
  for (const auto& record : Walk(*typ, "")) {
    const Value v = typ->Get(record, typ->FieldIndex("Memo"));
    // A blank memo holds no string, so get_if passes over it where std::get would throw.
    if (const auto* text = std::get_if<std::string>(&v)) {
      EXPECT_EQ(*text, "Dies ist eine Memo im 'F\xFCnften Datensat'");
      found = true;
    }
  }
  // Without this flag the test would pass even if no record had a memo, since the loop would then
  // compare nothing.
  EXPECT_TRUE(found);
}

TEST(Fixtures, FamilyFilesAreFoundWhateverTheirLetterCase) {
  TempFolder scratch;
  for (const auto& [from, to] :
       std::vector<std::pair<std::string, std::string>>{{"CUSTOMER.DB", "customer.db"},
                                                        {"CUSTOMER.PX", "Customer.Px"},
                                                        {"CUSTOMER.MB", "cUSTOMER.mb"},
                                                        {"CUSTOMER.X06", "customer.x06"},
                                                        {"CUSTOMER.Y06", "CUSTOMER.y06"}}) {
    std::filesystem::copy_file(kFixtures / "paradoxdriver_v7" / from, scratch.Path() / to);
  }
  // This spelling matches none of the copied files, so the table and its family are found only by
  // ignoring case.
  auto table = Table::Open(scratch.Path(), "Customer.DB", Access::Read);
  EXPECT_EQ(table->Info().indexes.size(), 1u);
  EXPECT_EQ(Walk(*table, "City").size(), 20u);
  // The name is given without its extension here, and the check still has to find the table.
  EXPECT_TRUE(CheckTable(scratch.Path(), "CUSTOMER").empty());

#ifndef _WIN32  // a folder on Windows cannot hold two names that differ only in case
  // Two files that differ only in case make the family ambiguous.
  std::filesystem::copy_file(kFixtures / "paradoxdriver_v7" / "CUSTOMER.PX",
                             scratch.Path() / "CUSTOMER.PX");
  // With both Customer.Px and CUSTOMER.PX present, opening fails even for reading rather than
  // picking one of them.
  EXPECT_THROW(Table::Open(scratch.Path(), "CUSTOMER.DB", Access::Read), FileError);
#endif
}

TEST(Fixtures, MissingFolderOrTableIsAFileError) {
  EXPECT_THROW(Table::Open(kFixtures / "no-such-folder", "CADPRO.DB", Access::Read), FileError);
  EXPECT_THROW(Table::Open(kFixtures / "rparadox", "CADPRO.DB", Access::Read), FileError);
  // A missing table is thrown, not returned as a problem: the list is for tables that were found.
  EXPECT_THROW(CheckTable(kFixtures / "rparadox", "CADPRO.DB"), FileError);
}

TEST(Fixtures, InternalNameAndFieldNamesAsStored) {
  auto table = Table::Open(kFixtures / "rparadox", "TypSammlung.DB", Access::Read);
  EXPECT_EQ(table->Info().fields[2].name, "W\xE4hrung");
  EXPECT_EQ(table->FieldIndex("NUMERISCH"), 1);
  // -1 stands for no such field. The lookup ignores case but wants the whole name, so "Numeric"
  // does not match the field found above.
  EXPECT_EQ(table->FieldIndex("Numeric"), -1);
  auto customer = Table::Open(kFixtures / "paradoxdriver_v7", "CUSTOMER.DB", Access::Read);
  EXPECT_EQ(customer->Info().internalName, "resttemp.DB");  // not the file's own name
}

// Positions belong to records, not to places in blocks: another open's inserts split the block
// under the cursor, and the walk still goes on from its record in key order.
TEST(Fixtures, CursorFollowsItsRecordWhenAnotherOpenInserts) {
  TempFolder scratch;
  CopyFamily("paradoxdriver_misc", "ZIPCODES", scratch.Path());
  auto reader = Table::Open(scratch.Path(), "ZIPCODES.DB", Access::Read);
  auto cursor = reader->OpenCursor("");
  RecordBytes probe = reader->BlankRecord();
  reader->Set(probe, 0, std::string("00694"));
  ASSERT_TRUE(cursor->Seek(probe, 1));

  // A second, independent open of the same files; the reader and its cursor stay open across the
  // inserts.
  auto writer = Table::Open(scratch.Path(), "ZIPCODES.DB", Access::Write);
  // Six keys sort before 00694 and six after it, so both the cursor's own place and the records
  // that follow it shift.
  for (const char* zip : {"00679", "00682", "00684", "00686", "00689", "00691", "00695", "00697",
                          "00699", "00700", "00701", "00702"}) {
    RecordBytes record = writer->BlankRecord();
    writer->Set(record, 0, std::string(zip));
    writer->Set(record, 1, std::string("PR"));
    writer->Set(record, 2, std::string("Inserted"));
    writer->Insert(record);
  }
  // Reload fetches the cursor's record again after the blocks have changed; the city shows that it
  // is still 00694 and not whatever now lies at the old place.
  EXPECT_EQ(std::get<std::string>(reader->Get(cursor->Reload(), 2)), "Vega Baja");
  // 00698 is not among the inserted keys: the walk has to merge the table's own records with the
  // new ones in key order.
  for (const char* zip : {"00695", "00697", "00698", "00699", "00700"}) {
    ASSERT_TRUE(cursor->Next());
    EXPECT_EQ(std::get<std::string>(reader->Get(cursor->Record(), 0)), zip);
  }
  EXPECT_TRUE(CheckTable(scratch.Path(), "ZIPCODES.DB").empty());
}

}  // namespace
}  // namespace paradox
