// Secondary indexes as the original engine keeps them: case-insensitive text stored folded, field
// lists that count places while the .DB keeps older field numbers, block hints left where records
// were, indexes out of date, and an index we cannot read that must not take the table down with it.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "paradox/check.h"
#include "paradox/errors.h"
#include "paradox/table.h"
#include "write_support.h"

namespace paradox {
namespace {

using pelmarin_testing::TempFolder;
using testing::ExpectSound;
using testing::FolderBytes;
using testing::ReadAll;

std::uint16_t U16(const std::string& bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes[at]) |
                                    static_cast<std::uint8_t>(bytes[at + 1]) << 8);
}

void Overwrite(const std::filesystem::path& path, std::size_t at, const std::string& bytes) {
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(static_cast<std::streamoff>(at));
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Sets the field-number list of a .DB or X header (found through 0x66), from its first entry on.
void SetFieldNumbers(const std::filesystem::path& path, const std::vector<std::uint16_t>& numbers) {
  const std::string bytes = ReadAll(path);
  const std::size_t at = 0x58 + U16(bytes, 0x66);
  std::string patch;
  for (const std::uint16_t n : numbers) {
    patch.push_back(static_cast<char>(n & 0xFF));
    patch.push_back(static_cast<char>(n >> 8));
  }
  Overwrite(path, at, patch);
}

std::vector<std::string> Problems(const std::filesystem::path& folder, const std::string& name) {
  return CheckTable(folder, name);
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// The first field of every entry of an X file in stored order, as pxlib reads it.
std::vector<std::string> PxlibFirstFields(const std::filesystem::path& x) {
  std::vector<std::string> out;
  pxdoc_t* doc = PX_new();
  if (PX_open_file(doc, x.c_str()) < 0) {
    PX_delete(doc);
    ADD_FAILURE() << "pxlib cannot open " << x;
    return out;
  }
  std::vector<char> buffer(static_cast<std::size_t>(PX_get_recordsize(doc)));
  const pxfield_t* fields = PX_get_fields(doc);
  for (int i = 0; i < PX_get_num_records(doc); ++i) {
    if (PX_get_record(doc, i, buffer.data()) == nullptr) break;
    char* value = nullptr;
    if (PX_get_data_alpha(doc, buffer.data(), fields[0].px_flen, &value) > 0) {
      out.emplace_back(value);
      doc->free(doc, value);
    }
  }
  PX_close(doc);
  PX_delete(doc);
  return out;
}

// The first `count` entries of the field-number list of a .DB or X header.
std::vector<std::uint16_t> FieldNumbers(const std::filesystem::path& path, std::size_t count) {
  const std::string bytes = ReadAll(path);
  const std::size_t at = 0x58 + U16(bytes, 0x66);
  std::vector<std::uint16_t> numbers;
  for (std::size_t i = 0; i < count; ++i) numbers.push_back(U16(bytes, at + 2 * i));
  return numbers;
}

// ---- field lists and unreadable indexes

// Event#, VenueNo, Event_Name, Event_Date, Event_Time with indexes on Event_Date + Event_Time and
// on VenueNo + Event_Name; `rows` events.
void MakeEvents(const std::filesystem::path& folder, int rows) {
  TableSchema s;
  s.fields = {{"Event#", FieldType::Long, 4},
              {"VenueNo", FieldType::Long, 4},
              {"Event_Name", FieldType::Alpha, 30},
              {"Event_Date", FieldType::Date, 4},
              {"Event_Time", FieldType::Time, 4}};
  s.keyFields = 1;
  s.blockSize = 1024;
  IndexDef when{"DateTime", {3, 4}};
  IndexDef venue{"ByVenue", {1, 2}};
  s.indexes = {when, venue};
  Table::Create(folder, "EVENTS.DB", s);
  auto table = Table::Open(folder, "EVENTS.DB", Access::Write);
  for (int i = 0; i < rows; ++i) {
    RecordBytes r = table->BlankRecord();
    table->Set(r, 0, std::int32_t{(i * 37) % rows + 1});
    table->Set(r, 1, std::int32_t{i % 5});
    table->Set(r, 2, std::string("Event ") + std::to_string(i));
    table->Set(r, 3, Date{730000 + (i * 13) % 40});
    table->Set(r, 4, Time{(i * 7919) % 86'400'000});
    table->Insert(r);
  }
}

std::filesystem::path IndexFile(const std::filesystem::path& folder, const std::string& index) {
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const auto ext = entry.path().extension().string();
    if (ext.size() == 4 && ext[1] == 'X' && ReadAll(entry.path()).find(index) != std::string::npos)
      return entry.path();
  }
  return {};
}

std::vector<RecordBytes> Walk(Table& table, const std::string& index) {
  std::vector<RecordBytes> out;
  auto cursor = table.OpenCursor(index);
  for (bool more = cursor->First(); more; more = cursor->Next()) out.push_back(cursor->Record());
  return out;
}

// EmpNo, LastName, FirstName, PhoneExt, HireDate, Salary, keyed on EmpNo, with a composite index
// on LastName + FirstName and a single-field one on Salary; small blocks, so that stores split.
TableSchema Employees() {
  TableSchema s;
  s.fields = {{"EmpNo", FieldType::Long, 4},       {"LastName", FieldType::Alpha, 20},
              {"FirstName", FieldType::Alpha, 15}, {"PhoneExt", FieldType::Alpha, 4},
              {"HireDate", FieldType::Date, 4},    {"Salary", FieldType::Number, 8}};
  s.keyFields = 1;
  s.blockSize = 1024;
  s.indexes = {IndexDef{"NameIndex", {1, 2}}, IndexDef{"Salary", {5}}};
  return s;
}

// Employee `no`, with names and salary that order otherwise than the numbers do.
RecordBytes Employee(Table& table, int no) {
  RecordBytes r = table.BlankRecord();
  table.Set(r, 0, std::int32_t{no});
  table.Set(r, 1, "Last" + std::to_string((no * 7) % 13));
  table.Set(r, 2, "First" + std::to_string((no * 11) % 17));
  table.Set(r, 3, std::string("x") + std::to_string(no % 100));
  table.Set(r, 4, Date{730000 + no});
  table.Set(r, 5, 1000.0 + (no * 37) % 101);
  return r;
}

void AddEmployees(const std::filesystem::path& folder, int from, int count) {
  auto table = Table::Open(folder, "EMPLOYEE.DB", Access::Write);
  for (int i = 0; i < count; ++i) table->Insert(Employee(*table, from + (i * 17) % count));
}

std::filesystem::path FileWithExtension(const std::filesystem::path& folder,
                                        const std::string& ext) {
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() == ext) return entry.path();
  }
  return {};
}

// A table the original engine restructured numbers its fields 1, 3, 2, 4, 5, 10 in the .DB (the
// numbers they were first given), while its indexes name their fields by place in the record: 2, 3
// for the name index (LastName, FirstName), 6 for Salary. Read through the .DB's numbers, the name
// index would list FirstName first and the Salary index a field the table does not have.
TEST(IndexFieldPositions, ARestructuredTableIsReadCheckedAndStoredThroughBothIndexes) {
  TempFolder folder;
  Table::Create(folder.Path(), "EMPLOYEE.DB", Employees());
  const auto nameX = FileWithExtension(folder.Path(), ".XG0");
  const auto salaryX = FileWithExtension(folder.Path(), ".X06");
  ASSERT_FALSE(nameX.empty());
  ASSERT_FALSE(salaryX.empty());
  // What Create writes names places (the same as numbers in a table it made).
  EXPECT_EQ(FieldNumbers(nameX, 2), (std::vector<std::uint16_t>{2, 3}));
  EXPECT_EQ(FieldNumbers(salaryX, 1), (std::vector<std::uint16_t>{6}));
  const std::vector<std::uint16_t> restructured{1, 3, 2, 4, 5, 10};
  SetFieldNumbers(folder.Path() / "EMPLOYEE.DB", restructured);

  AddEmployees(folder.Path(), 1, 60);
  AddEmployees(folder.Path(), 100, 40);
  {
    auto table = Table::Open(folder.Path(), "EMPLOYEE.DB", Access::Write);
    ASSERT_TRUE(table->Info().unreadableIndexes.empty())
        << table->Info().unreadableIndexes[0].problem;
    std::map<std::string, std::vector<int>> fields;
    for (const auto& index : table->Info().indexes) fields[index.name] = index.fields;
    EXPECT_EQ(fields,
              (std::map<std::string, std::vector<int>>{{"NameIndex", {1, 2}}, {"Salary", {5}}}));

    // A rewrite of a field no index holds, found through each index in turn.
    for (const char* index : {"NameIndex", "Salary"}) {
      auto cursor = table->OpenCursor(index);
      ASSERT_TRUE(cursor->First());
      RecordBytes changed = cursor->Record();
      table->Set(changed, 3, std::string(index).substr(0, 4));
      table->Rewrite(cursor->Record(), changed);
    }
  }
  ExpectSound(folder.Path(), "EMPLOYEE.DB");  // check clean, no stale hint, pxlib reads our records
  EXPECT_EQ(FieldNumbers(folder.Path() / "EMPLOYEE.DB", 6), restructured);

  auto table = Table::Open(folder.Path(), "EMPLOYEE.DB", Access::Read);
  const auto text = [&](const RecordBytes& r, int f) {
    return std::get<std::string>(table->Get(r, f));
  };
  const auto byName = Walk(*table, "NameIndex");
  ASSERT_EQ(byName.size(), 100u);
  std::vector<std::string> lastNames;
  for (std::size_t i = 0; i < byName.size(); ++i) {
    lastNames.push_back(text(byName[i], 1));
    if (i > 0) {
      EXPECT_LE(std::make_pair(text(byName[i - 1], 1), text(byName[i - 1], 2)),
                std::make_pair(text(byName[i], 1), text(byName[i], 2)));
    }
  }
  EXPECT_EQ(text(byName.front(), 3), "Name");
  // pxlib reads the name index's entries as LastName first, in the order of our walk.
  EXPECT_EQ(PxlibFirstFields(nameX), lastNames);
  const auto bySalary = Walk(*table, "Salary");
  ASSERT_EQ(bySalary.size(), 100u);
  for (std::size_t i = 1; i < bySalary.size(); ++i) {
    EXPECT_LE(std::get<double>(table->Get(bySalary[i - 1], 5)),
              std::get<double>(table->Get(bySalary[i], 5)));
  }
  EXPECT_EQ(text(bySalary.front(), 3), "Sala");
  auto cursor = table->OpenCursor("NameIndex");
  RecordBytes probe = table->BlankRecord();
  table->Set(probe, 1, std::string("Last5"));
  ASSERT_TRUE(cursor->Seek(probe, 1));
  EXPECT_EQ(text(cursor->Record(), 1), "Last5");
}

// An index whose field list names no field of the table: the table is still read in its own
// order and in its other indexes' order, and checked; the index is reported, its walk and every
// write that would have to keep it up to date are refused, leaving the files as they were.
TEST(IndexFieldNumbers, AnUnreadableIndexLeavesTheTableReadableAndRefusesWrites) {
  TempFolder folder;
  MakeEvents(folder.Path(), 40);
  const auto when = IndexFile(folder.Path(), "DateTime");
  ASSERT_FALSE(when.empty());
  SetFieldNumbers(when, {9, 4});
  const auto before = FolderBytes(folder.Path());

  auto table = Table::Open(folder.Path(), "EVENTS.DB", Access::Write);
  ASSERT_EQ(table->Info().unreadableIndexes.size(), 1u);
  EXPECT_EQ(table->Info().unreadableIndexes[0].name, "DateTime");
  ASSERT_EQ(table->Info().indexes.size(), 1u);
  EXPECT_EQ(Walk(*table, "").size(), 40u);
  EXPECT_EQ(Walk(*table, "ByVenue").size(), 40u);
  try {
    table->OpenCursor("DateTime");
    ADD_FAILURE() << "the unreadable index was walked";
  } catch (const FormatError& e) {
    EXPECT_NE(std::string(e.what()).find(when.filename().string()), std::string::npos) << e.what();
  }
  RecordBytes r = table->BlankRecord();
  table->Set(r, 0, std::int32_t{500});
  try {
    table->Insert(r);
    ADD_FAILURE() << "a store passed an index it cannot keep";
  } catch (const RefusedError& e) {
    EXPECT_NE(std::string(e.what()).find("DateTime"), std::string::npos) << e.what();
  }
  RecordBytes changed = Walk(*table, "").front();
  const RecordBytes original = changed;
  table->Set(changed, 2, std::string("Renamed"));
  EXPECT_THROW(table->Rewrite(original, changed), RefusedError);
  table.reset();
  EXPECT_THROW(Table::Empty(folder.Path(), "EVENTS.DB"), RefusedError);
  EXPECT_TRUE(FolderBytes(folder.Path()) == before);

  const auto problems = Problems(folder.Path(), "EVENTS.DB");
  ASSERT_EQ(problems.size(), 1u) << Joined(problems);
  EXPECT_NE(problems[0].find(
                "the index 'DateTime' is out of date (it indexes field 9 of a table of 5 fields)"),
            std::string::npos)
      << problems[0];
}

// What makes an index unfit for its table, and what check says of it: the index named, out of
// date (entries other than the records, fields that are not the table's at the places it names),
// or one file of its pair missing. The table is still read in its own order.
TEST(IndexOutOfDate, CheckNamesTheIndexAndTheTableStaysReadable) {
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path& x, const std::filesystem::path& y)> spoil;
    const char* report;
    bool refusedWalk;
  };
  const Case cases[] = {
      {"16 entries for 23 records",
       [](const auto& x, const auto&) { Overwrite(x, 0x06, std::string("\x10\0\0\0", 4)); },
       "EVENTS.XG0: the index 'DateTime' is out of date (16 entries for 23 records)", true},
      {"a field list naming Event_Name and Event_Time",
       [](const auto& x, const auto&) {
         SetFieldNumbers(x, {3, 5});
       },
       "EVENTS.XG0: the index 'DateTime' is out of date (its field 1 (Date) is not the table's "
       "field 3 "
       "'Event_Name' (Alpha 30))",
       true},
      {"tree missing", [](const auto&, const auto& y) { std::filesystem::remove(y); },
       "EVENTS.XG0: the index 'DateTime' has no tree file (EVENTS.YG0 is missing)", false},
      {"index file missing", [](const auto& x, const auto&) { std::filesystem::remove(x); },
       "EVENTS.YG0: an index tree without its index file (EVENTS.XG0 is missing)", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    MakeEvents(folder.Path(), 23);
    const auto x = IndexFile(folder.Path(), "DateTime");
    ASSERT_EQ(x.filename().string(), "EVENTS.XG0");
    c.spoil(x, folder.Path() / "EVENTS.YG0");
    EXPECT_EQ(Joined(Problems(folder.Path(), "EVENTS.DB")), std::string(c.report) + "\n");
    auto table = Table::Open(folder.Path(), "EVENTS.DB", Access::Read);
    EXPECT_EQ(Walk(*table, "").size(), 23u);
    EXPECT_EQ(Walk(*table, "ByVenue").size(), 23u);
    if (c.refusedWalk) {
      try {
        Walk(*table, "DateTime");
        ADD_FAILURE() << "walked an index out of date";
      } catch (const IndexOutOfDateError& e) {
        EXPECT_NE(std::string(e.what()).find("'DateTime' is out of date"), std::string::npos)
            << e.what();
      }
    }
  }
}

// ---- block hints

// The hint of the first entry of an X file's first block: its offset in the file, and its value.
std::pair<std::size_t, std::size_t> FirstHint(const std::filesystem::path& x) {
  const std::string bytes = ReadAll(x);
  const std::size_t headerSize = U16(bytes, 0x02);
  const std::size_t recordSize = U16(bytes, 0x00);
  const std::size_t first =
      headerSize + (U16(bytes, 0x0E) - 1u) * static_cast<std::size_t>(bytes[0x05]) * 1024;
  const std::size_t hintAt = first + 6 + recordSize - 2;
  return {hintAt, static_cast<std::uint8_t>(bytes[hintAt + 1])};
}

void SetHint(const std::filesystem::path& x, std::size_t at, std::size_t block) {
  Overwrite(x, at, std::string{static_cast<char>(0x80), static_cast<char>(block)});
}

// Our stores keep every hint on its record's block (splits move them along). A hint the original
// engine left where the record was is counted in a note, not reported; one that names no block of
// the .DB's chain is reported.
TEST(IndexHints, SplitsKeepHintsAndAStaleHintIsCountedNotReported) {
  TempFolder folder;
  MakeEvents(folder.Path(), 300);  // keys arrive out of order: blocks split in the middle
  std::vector<std::string> notes;
  EXPECT_EQ(Joined(CheckTable(folder.Path(), "EVENTS.DB", &notes)), "");
  EXPECT_EQ(Joined(notes), "");

  const auto when = IndexFile(folder.Path(), "DateTime");
  const auto [hintAt, hint] = FirstHint(when);
  SetHint(when, hintAt, hint == 1 ? 2 : 1);
  notes.clear();
  EXPECT_EQ(Joined(CheckTable(folder.Path(), "EVENTS.DB", &notes)), "");
  ASSERT_EQ(notes.size(), 1u) << Joined(notes);
  EXPECT_NE(notes[0].find("1 of the 300 entries of the index 'DateTime' hold a block hint"),
            std::string::npos)
      << notes[0];

  SetHint(when, hintAt, 0x7F);
  const auto problems = Problems(folder.Path(), "EVENTS.DB");
  ASSERT_EQ(problems.size(), 1u) << Joined(problems);
  EXPECT_NE(problems[0].find("its block hint names block 127, outside the"), std::string::npos)
      << problems[0];
}

// A pass in stored order reports in an index's order read from the index's blocks alone: the same
// records, in the same order, as a walk of that index; an index a walk would refuse is refused
// before the first entry.
TEST(IndexIdentities, FollowTheIndexOrderAndRefuseWhatAWalkRefuses) {
  TempFolder folder;
  Table::Create(folder.Path(), "EMPLOYEE.DB", Employees());
  AddEmployees(folder.Path(), 1, 60);
  {
    auto table = Table::Open(folder.Path(), "EMPLOYEE.DB", Access::Read);
    std::vector<std::string> walked;
    auto cursor = table->OpenCursor("NameIndex");
    for (bool more = cursor->First(); more; more = cursor->Next()) {
      const auto identity = table->IdentityOf(cursor->Record());
      walked.emplace_back(identity.begin(), identity.end());
    }
    std::vector<std::string> read;
    table->WalkIndexIdentities("NameIndex", [&](std::span<const std::uint8_t> identity) {
      read.emplace_back(identity.begin(), identity.end());
    });
    ASSERT_EQ(walked.size(), 60u);
    EXPECT_EQ(read, walked);
  }
  // One entry fewer than the table's records.
  const auto nameX = FileWithExtension(folder.Path(), ".XG0");
  Overwrite(nameX, 0x06, std::string{59, 0, 0, 0});
  auto table = Table::Open(folder.Path(), "EMPLOYEE.DB", Access::Read);
  int visited = 0;
  EXPECT_THROW(
      table->WalkIndexIdentities("NameIndex", [&](std::span<const std::uint8_t>) { ++visited; }),
      IndexOutOfDateError);
  EXPECT_EQ(visited, 0);
}

// A block that left the chain may still hold an old copy of a record, and a hint may still name
// it: a walk must give the record as the table holds it, and check reports the hint.
TEST(IndexHints, AHintToABlockOutsideTheChainIsNotFollowed) {
  TempFolder folder;
  Table::Create(folder.Path(), "EMPLOYEE.DB", Employees());
  AddEmployees(folder.Path(), 1, 60);
  const auto nameX = FileWithExtension(folder.Path(), ".XG0");
  const auto [hintAt, hint] = FirstHint(nameX);

  // The block holding the first record in name order, copied to a new block past the chain's.
  const auto db = folder.Path() / "EMPLOYEE.DB";
  std::string bytes = ReadAll(db);
  const std::size_t headerSize = U16(bytes, 0x02);
  const std::size_t blockSize = static_cast<std::size_t>(bytes[0x05]) * 1024;
  const std::size_t blocks = U16(bytes, 0x0C);
  ASSERT_EQ(bytes.size(), headerSize + blocks * blockSize);
  const std::string copy = bytes.substr(headerSize + (hint - 1u) * blockSize, blockSize);
  std::ofstream(db, std::ios::binary | std::ios::app) << copy;
  // The file's blocks (0x0C) and the most it has had (0x3A), as a grown file holds them.
  for (const std::size_t at : {0x0Cu, 0x3Au}) {
    Overwrite(
        db, at,
        std::string{static_cast<char>((blocks + 1) & 0xFF), static_cast<char>((blocks + 1) >> 8)});
  }

  // The record changes in its own block; the entry is made to name the copy.
  RecordBytes first;
  {
    auto table = Table::Open(folder.Path(), "EMPLOYEE.DB", Access::Write);
    auto cursor = table->OpenCursor("NameIndex");
    ASSERT_TRUE(cursor->First());
    first = cursor->Record();
    RecordBytes changed = first;
    table->Set(changed, 3, std::string("new"));
    table->Rewrite(first, changed);
    first = changed;
  }
  SetHint(nameX, hintAt, blocks + 1);

  auto table = Table::Open(folder.Path(), "EMPLOYEE.DB", Access::Read);
  const auto byName = Walk(*table, "NameIndex");
  ASSERT_EQ(byName.size(), 60u);
  EXPECT_TRUE(byName.front() == first) << std::get<std::string>(table->Get(byName.front(), 3));
  table.reset();
  const auto problems = Problems(folder.Path(), "EMPLOYEE.DB");
  ASSERT_EQ(problems.size(), 1u) << Joined(problems);
  EXPECT_NE(problems[0].find("names block " + std::to_string(blocks + 1) +
                             ", which is not in the chain of EMPLOYEE.DB"),
            std::string::npos)
      << problems[0];
}

// ---- case-insensitive indexes

TableSchema Clubs(const char* sortOrder, int codePage) {
  TableSchema s;
  s.sortOrder = sortOrder;
  s.codePage = codePage;
  s.fields = {{"Id", FieldType::Long, 4}, {"Name", FieldType::Alpha, 20}};
  s.keyFields = 1;
  IndexDef name{"ByName", {1}};
  name.caseInsensitive = true;
  s.indexes = {name};
  return s;
}

RecordBytes Club(Table& table, int id, const std::string& name) {
  RecordBytes r = table.BlankRecord();
  table.Set(r, 0, std::int32_t{id});
  table.Set(r, 1, name);
  return r;
}

std::vector<std::string> Names(Table& table, const std::string& index) {
  std::vector<std::string> out;
  for (const auto& r : Walk(table, index)) out.push_back(std::get<std::string>(table.Get(r, 1)));
  return out;
}

std::filesystem::path XFile(const std::filesystem::path& folder) {
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() == ".XG0") return entry.path();
  }
  return {};
}

// The original engine lists "Action Club" as "ACTION CLUB" (sort order ascii, code page 437):
// stores and fills write the folded text in folded order, walks and searches find it, check is
// clean.
TEST(CaseInsensitiveIndex, StoresAndFillsWriteFoldedKeysInFoldedOrder) {
  for (const bool fill : {false, true}) {
    TempFolder folder;
    Table::Create(folder.Path(), "CLUBS.DB", Clubs("ascii", 437));
    const std::vector<std::pair<int, std::string>> clubs = {
        {1, "Action Club"}, {2, "beta"}, {3, "Zeta"}, {4, "action club 2"}, {5, "[x]"}};
    {
      auto table = Table::Open(folder.Path(), "CLUBS.DB", Access::Write);
      std::vector<RecordBytes> records;
      for (const auto& [id, name] : clubs) records.push_back(Club(*table, id, name));
      if (!fill) {
        for (const auto& r : records) table->Insert(r);
      } else {
        table.reset();
        Table::Fill(folder.Path(), "CLUBS.DB", records);
      }
    }
    SCOPED_TRACE(fill ? "fill" : "store");
    EXPECT_EQ(PxlibFirstFields(XFile(folder.Path())),
              (std::vector<std::string>{"ACTION CLUB", "ACTION CLUB 2", "BETA", "ZETA", "[X]"}));
    auto table = Table::Open(folder.Path(), "CLUBS.DB", Access::Read);
    // '[' lies between the capitals and the small letters: folded, it comes after Z.
    EXPECT_EQ(Names(*table, "ByName"),
              (std::vector<std::string>{"Action Club", "action club 2", "beta", "Zeta", "[x]"}));
    auto cursor = table->OpenCursor("ByName");
    EXPECT_TRUE(cursor->Seek(Club(*table, 0, "ZETA"), 1));
    EXPECT_EQ(std::get<std::int32_t>(table->Get(cursor->Record(), 0)), 3);
    EXPECT_TRUE(cursor->Seek(Club(*table, 0, "BeTa"), 1));
    EXPECT_EQ(std::get<std::int32_t>(table->Get(cursor->Record(), 0)), 2);
    table.reset();
    ExpectSound(folder.Path(), "CLUBS.DB");
  }
}

// A letter above 0x7F: how the original engine folds it is not known, so the store is refused,
// naming the index, before anything is written.
TEST(CaseInsensitiveIndex, TextWhoseFoldingIsUnknownIsRefusedUntouched) {
  TempFolder folder;
  Table::Create(folder.Path(), "CLUBS.DB", Clubs("ascii", 437));
  auto table = Table::Open(folder.Path(), "CLUBS.DB", Access::Write);
  table->Insert(Club(*table, 1, "Cafe"));
  const auto before = FolderBytes(folder.Path());
  try {
    table->Insert(Club(*table, 2, "Caf\xE9"));
    ADD_FAILURE() << "stored a text whose folding is unknown";
  } catch (const ValueRefusedError& e) {
    EXPECT_NE(std::string(e.what()).find("ByName"), std::string::npos) << e.what();
  }
  table.reset();
  EXPECT_TRUE(FolderBytes(folder.Path()) == before);
}

// check: entries that are their records' folded text are clean; text not folded, or differing in
// more than case, is reported. Under a sort order whose folding is not known, case alone is let
// pass.
TEST(CaseInsensitiveIndex, CheckHoldsEntriesToTheFoldedText) {
  struct Case {
    const char* sortOrder;
    int codePage;
    const char* entry;   // what the X file is made to hold instead of "ACTION CLUB"
    const char* report;  // what check says ("" = nothing)
  };
  const Case cases[] = {
      {"ascii", 437, "ACTION CLUB", ""},
      {"ascii", 437, "Action Club", "not folded"},
      {"ascii", 437, "ACTION CLUX", "disagrees"},
      {"ANSIINTL", 1252, "Action Club", ""},
      {"ANSIINTL", 1252, "ACTION CLUX", "disagrees"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.sortOrder) + " " + c.entry);
    TempFolder folder;
    Table::Create(folder.Path(), "CLUBS.DB", Clubs(c.sortOrder, c.codePage));
    {
      // Under ANSIINTL text with letters cannot be stored by us: fill it as the digits it holds,
      // then make the files say what the original engine's would.
      auto table = Table::Open(folder.Path(), "CLUBS.DB", Access::Write);
      table->Insert(Club(*table, 1, "11111111111"));
    }
    auto y = XFile(folder.Path());
    y.replace_extension(".YG0");
    for (const auto& path : {XFile(folder.Path()), y, folder.Path() / "CLUBS.DB"}) {
      const std::string bytes = ReadAll(path);
      Overwrite(path, bytes.find("11111111111"),
                path.extension() == ".DB" ? "Action Club" : c.entry);
    }
    const auto problems = Problems(folder.Path(), "CLUBS.DB");
    if (std::string(c.report).empty()) {
      EXPECT_EQ(Joined(problems), "");
    } else {
      ASSERT_EQ(problems.size(), 1u) << Joined(problems);
      EXPECT_NE(problems[0].find(c.report), std::string::npos) << problems[0];
    }
  }
}

}  // namespace
}  // namespace paradox
