// Secondary indexes as the original engine keeps them: case-insensitive text stored folded, field
// numbers that are not places in the record, entries whose block hints must follow their records,
// and an index we cannot read that must not take the table down with it.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "paradox/check.h"
#include "paradox/errors.h"
#include "paradox/table.h"
#include "write_support.h"

namespace paradox {
namespace {

using testing::ExpectSound;
using testing::FolderBytes;
using testing::ReadAll;
using pelmarin_testing::TempFolder;

std::uint16_t U16(const std::string& bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes[at]) | static_cast<std::uint8_t>(bytes[at + 1]) << 8);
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

// ---- field numbers and unreadable indexes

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
    if (ext.size() == 4 && ext[1] == 'X' && ReadAll(entry.path()).find(index) != std::string::npos) return entry.path();
  }
  return {};
}

std::vector<RecordBytes> Walk(Table& table, const std::string& index) {
  std::vector<RecordBytes> out;
  auto cursor = table.OpenCursor(index);
  for (bool more = cursor->First(); more; more = cursor->Next()) out.push_back(cursor->Record());
  return out;
}

// A table restructured by the original engine keeps the numbers its fields were given: here
// Event_Name was added after the others (number 5), so the Date + Time index names fields 3 and 4,
// which are the 4th and 5th of the record, and the other index names VenueNo and Event_Name 2, 5.
TEST(IndexFieldNumbers, CompositeDateTimeIndexOfARenumberedTableOpensWalksAndChecks) {
  TempFolder folder;
  MakeEvents(folder.Path(), 120);
  const auto when = IndexFile(folder.Path(), "DateTime");
  const auto venue = IndexFile(folder.Path(), "ByVenue");
  ASSERT_FALSE(when.empty());
  ASSERT_FALSE(venue.empty());
  SetFieldNumbers(folder.Path() / "EVENTS.DB", {1, 2, 5, 3, 4});
  SetFieldNumbers(when, {3, 4});
  SetFieldNumbers(venue, {2, 5});

  EXPECT_EQ(Joined(Problems(folder.Path(), "EVENTS.DB")), "");
  auto table = Table::Open(folder.Path(), "EVENTS.DB", Access::Read);
  ASSERT_EQ(table->Info().indexes.size(), 2u);
  for (const auto& index : table->Info().indexes) {
    if (index.name == "DateTime") {
      EXPECT_EQ(index.fields, (std::vector<int>{3, 4}));
    }
  }
  const auto byKey = Walk(*table, "");
  ASSERT_EQ(byKey.size(), 120u);
  const auto byWhen = Walk(*table, "DateTime");
  ASSERT_EQ(byWhen.size(), 120u);
  for (std::size_t i = 1; i < byWhen.size(); ++i) {
    const auto date = [&](const RecordBytes& r) { return std::get<Date>(table->Get(r, 3)).day; };
    const auto time = [&](const RecordBytes& r) { return std::get<Time>(table->Get(r, 4)).milliseconds; };
    EXPECT_LE(std::make_pair(date(byWhen[i - 1]), time(byWhen[i - 1])), std::make_pair(date(byWhen[i]), time(byWhen[i])));
  }
  EXPECT_EQ(Walk(*table, "ByVenue").size(), 120u);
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
  EXPECT_NE(problems[0].find("damaged secondary index"), std::string::npos) << problems[0];
}

// ---- block hints

// Entries whose records a split moved get the new block; check holds every hint to the block of
// its record (a store that left hints stale fails here).
TEST(IndexHints, SplitsKeepHintsAndAStaleHintIsReported) {
  TempFolder folder;
  MakeEvents(folder.Path(), 300);  // keys arrive out of order: blocks split in the middle
  EXPECT_EQ(Joined(Problems(folder.Path(), "EVENTS.DB")), "");

  // Point the first entry of the Date + Time index at another block.
  const auto when = IndexFile(folder.Path(), "DateTime");
  const std::string bytes = ReadAll(when);
  const std::size_t headerSize = U16(bytes, 0x02);
  const std::size_t recordSize = U16(bytes, 0x00);
  const std::size_t first = headerSize + (U16(bytes, 0x0E) - 1u) * static_cast<std::size_t>(bytes[0x05]) * 1024;
  const std::size_t hintAt = first + 6 + recordSize - 2;
  const auto hint = static_cast<std::uint8_t>(bytes[hintAt + 1]);
  Overwrite(when, hintAt + 1, std::string(1, static_cast<char>(hint == 1 ? 2 : 1)));
  const auto problems = Problems(folder.Path(), "EVENTS.DB");
  ASSERT_EQ(problems.size(), 1u) << Joined(problems);
  EXPECT_NE(problems[0].find("block hint"), std::string::npos) << problems[0];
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
      Overwrite(path, bytes.find("11111111111"), path.extension() == ".DB" ? "Action Club" : c.entry);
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
