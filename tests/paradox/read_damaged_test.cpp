// Damaged files give a clear error naming the file and what is wrong, never a crash: the table
// refuses to open, and the check reports the same problem as a line.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <span>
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

// Overwrites bytes in place. Opening for both input and output keeps the rest of the file, where
// output alone would empty it. Nothing reports a failed open, so a wrong name would leave the
// table undamaged and the test would fail later, on the missing problem.
void Patch(const std::filesystem::path& file, std::uint64_t offset,
           std::vector<std::uint8_t> bytes) {
  std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(static_cast<std::streamoff>(offset));
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// CUSTOMER.DB: header 0x800 bytes, blocks of 2048 bytes (block n at 0x800 * n), four blocks of
// five 394-byte records chained 1-2-3-4; CUSTOMER.PX: one leaf block of (key, block, count).
const std::uint64_t kBlock1 = 0x800;
// The offsets added to a block's start below follow its six-byte header: the link to the next
// block at 0, the link to the previous one at 2, the offset of the last record at 4, and the first
// record or index entry at 6. The numbers in the header are little-endian.
const std::uint64_t kBlock2 = 0x1000;

// One way to spoil a fresh copy of the table, with what opening it must then say. `apply` gets the
// path of `file` inside that copy.
struct Damage {
  const char* what;
  const char* file;
  std::function<void(const std::filesystem::path&)> apply;
  const char* message;  // part of the error and of the check's line
  // Opening must raise PasswordError and not FormatError; the check still reports `message`.
  bool password = false;
  bool opens = false;  // only a secondary index is damaged: the table is read without it
};

std::vector<Damage> Damages() {
  // The returned function runs after this lambda has ended, so it captures offset and bytes by
  // value.
  auto patch = [](std::uint64_t offset, std::vector<std::uint8_t> bytes) {
    return [=](const std::filesystem::path& f) { Patch(f, offset, bytes); };
  };
  auto cut = [](std::uintmax_t size) {
    return [=](const std::filesystem::path& f) { std::filesystem::resize_file(f, size); };
  };
  // Each value is picked to break one rule. The cut to 0x1800 bytes leaves the header and two of
  // the four blocks; the record count 0x15 is 21 where four blocks of five give 20; the record
  // size 00 01 reads as 256 instead of 394. In the .PX, block 1's entry has a four-byte key and a
  // two-byte block number before its count, hence 6 + 4 + 2. That count is stored like a short
  // field, so 80 04 is 4, against the five records the block holds.
  return {
      {"truncated header", "CUSTOMER.DB", cut(0x40), "shorter than a header"},
      {"header cut short", "CUSTOMER.DB", cut(0x600), "exceeds the file"},
      {"blocks beyond the file", "CUSTOMER.DB", cut(0x1800), "do not fit a file"},
      {"first block out of range", "CUSTOMER.DB", patch(0x0E, {0x09, 0x00}), "first or last block"},
      {"link out of range", "CUSTOMER.DB", patch(kBlock1, {0x09, 0x00}),
       "outside the file's 4 blocks"},
      {"chain loop", "CUSTOMER.DB", patch(kBlock2, {0x01, 0x00}), "loops back to block 1"},
      {"record counts disagree", "CUSTOMER.DB", patch(0x06, {0x15, 0, 0, 0}),
       "hold 20 records but the header counts 21"},
      {"negative record count", "CUSTOMER.DB", patch(0x06, {0, 0, 0, 0x80}), "record count"},
      {"bad last-record offset", "CUSTOMER.DB", patch(kBlock1 + 4, {0x05, 0x00}),
       "record data size 5"},
      {"offset beyond the block", "CUSTOMER.DB", patch(kBlock1 + 4, {0x00, 0x7F}),
       "record data size"},
      {"unknown field type", "CUSTOMER.DB", patch(0x78, {0x07}), "unknown type 7"},
      {"field size", "CUSTOMER.DB", patch(0x79, {0x09}), "has size 9"},
      {"block size code", "CUSTOMER.DB", patch(0x05, {0x05}), "block size code 5"},
      {"file type", "CUSTOMER.DB", patch(0x04, {0x0C}), "file type 12"},
      {"record size", "CUSTOMER.DB", patch(0x00, {0x00, 0x01}), "record size 256"},
      {"no fields", "CUSTOMER.DB", patch(0x21, {0x00, 0x00}), "field count 0"},
      {"key beyond the fields", "CUSTOMER.DB", patch(0x23, {0x40, 0x00}), "key field count"},
      {"file version", "CUSTOMER.DB", patch(0x39, {0x40}), "file version 64"},
      {"field numbers outside", "CUSTOMER.DB", patch(0x66, {0xFF, 0xFF}),
       "field numbers lie outside"},
      {"password", "CUSTOMER.DB", patch(0x5C, {0x01, 0x02, 0x03, 0x04}), "password-protected",
       true},
      {"primary index count", "CUSTOMER.PX", patch(kBlock1 + 6 + 4 + 2, {0x80, 0x04}),
       "primary index disagrees"},
      {"primary index root", "CUSTOMER.PX", patch(0x1E, {0x07, 0x00}), "index root block 7"},
      {"primary index missing", "CUSTOMER.PX",
       [](const std::filesystem::path& f) { std::filesystem::remove(f); }, "(.PX) is missing"},
      {"secondary index field", "CUSTOMER.X06", patch(0x58 + 0x14F, {0x63, 0x00}),
       "indexes field 99 of a table of 10 fields", false, true},
  };
}

TEST(DamagedFiles, EachGivesItsClearErrorAndCheckReportsIt) {
  for (const Damage& d : Damages()) {
    SCOPED_TRACE(d.what);
    // A new copy for each case, so that no damage carries over to the next.
    TempFolder scratch;
    CopyFamily("paradoxdriver_v7", "CUSTOMER", scratch.Path());
    d.apply(scratch.Path() / d.file);
    try {
      // The table lives inside the try block, so it is closed again before CheckTable opens the
      // same files.
      auto table = Table::Open(scratch.Path(), "CUSTOMER.DB", Access::Write);
      // Reached when the open did not throw, which is right just for the damaged secondary index.
      EXPECT_TRUE(d.opens) << "opened";
    } catch (const PasswordError& e) {
      EXPECT_TRUE(d.password) << e.what();
    } catch (const FormatError& e) {
      const std::string message = e.what();
      EXPECT_FALSE(d.password) << message;
      EXPECT_NE(message.find(d.message), std::string::npos) << message;
      EXPECT_NE(message.find("CUSTOMER."), std::string::npos) << message;
    }
    const auto problems = CheckTable(scratch.Path(), "CUSTOMER.DB");
    // An assertion that ends the test, because front() on an empty vector is undefined.
    ASSERT_FALSE(problems.empty());
    // The damage must be the first line, so the check may not put a consequence of it before the
    // cause.
    EXPECT_NE(problems.front().find(d.message), std::string::npos) << problems.front();
  }
}

// Opened with the chain left to the first pass, a damaged table gives the same error by the end
// of that pass, and before a pass a rewrite makes the whole check first and writes nothing.
TEST(DamagedFiles, AChainLeftToTheFirstPassGivesTheSameErrors) {
  // The two ways to meet the damage: reading all records until the pass runs into it, or going
  // straight to a rewrite after the first record. Damage to the header may already stop the open;
  // all three places throw into the same catch.
  for (const bool passFirst : {true, false}) {
    for (const Damage& d : Damages()) {
      // Left out are the case where the table opens in spite of its damage and the one that raises
      // PasswordError; the catch below expects a FormatError.
      if (d.opens || d.password) continue;
      SCOPED_TRACE(std::string(d.what) + (passFirst ? ", pass first" : ", rewrite first"));
      TempFolder scratch;
      CopyFamily("paradoxdriver_v7", "CUSTOMER", scratch.Path());
      d.apply(scratch.Path() / d.file);
      // Read after the damage is done, so the comparison at the end is with the damaged file and
      // not with the original copy.
      const std::string before = testing::ReadAll(scratch.Path() / "CUSTOMER.DB");
      try {
        auto table = Table::Open(scratch.Path(), "CUSTOMER.DB", Access::Write,
                                 Table::ChainCheck::ByFirstPass);
        auto cursor = table->OpenCursor("");
        if (passFirst) {
          // The body is empty because moving the cursor is what checks the chain.
          for (bool more = cursor->First(); more; more = cursor->Next()) {
          }
        } else {
          ASSERT_TRUE(cursor->First());
        }
        const RecordBytes record = cursor->Record();
        // Old and new record are the same: the rewrite asks for no change in content, and still
        // the check has to come before anything is written.
        table->Rewrite(record, record);
        // Reached when neither the open, the pass nor the rewrite threw.
        ADD_FAILURE() << "no error";
      } catch (const FormatError& e) {
        const std::string message = e.what();
        EXPECT_NE(message.find(d.message), std::string::npos) << message;
        EXPECT_NE(message.find("CUSTOMER."), std::string::npos) << message;
      }
      // Compares the whole file byte for byte, so a partial write before the error would show as
      // well.
      EXPECT_EQ(testing::ReadAll(scratch.Path() / "CUSTOMER.DB"), before);
    }
  }
}

// Damage the open does not look for, because finding it means reading every record and BLOB.
TEST(DamagedFiles, CheckFindsWhatOpeningDoesNotRead) {
  struct Case {
    const char* what;
    const char* file;
    std::uint64_t offset;
    std::vector<std::uint8_t> bytes;
    const char* message;
  };
  // The key FF 00 00 00 decodes, with its sign bit flipped back, to 0x7F000000 = 2130706432;
  // placed in the first record it makes the second key smaller than the one before it. The .Y06
  // entry has a 19-byte key and a two-byte block number before its count, and 80 01 sets that
  // count to 1.
  const Case cases[] = {
      {"previous link", "CUSTOMER.DB", kBlock2 + 2, {0x03, 0x00}, "names block 3 as previous"},
      {"last block", "CUSTOMER.DB", 0x10, {0x03, 0x00}, "names block 3 as last"},
      {"keys out of order", "CUSTOMER.DB", kBlock1 + 6, {0xFF, 0x00, 0x00, 0x00}, "key not above"},
      {"index entry for another record",
       "CUSTOMER.X06",
       kBlock1 + 6,
       {'Z', 'Z'},
       "disagrees with the table record"},
      {"index rebuild flag", "CUSTOMER.X06", 0x4F, {0x01}, "indexes out of date"},
      {"index tree count", "CUSTOMER.Y06", kBlock1 + 6 + 19 + 2, {0x80, 0x01}, "leaf entry 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder scratch;
    CopyFamily("paradoxdriver_v7", "CUSTOMER", scratch.Path());
    Patch(scratch.Path() / c.file, c.offset, c.bytes);
    const auto problems = CheckTable(scratch.Path(), "CUSTOMER.DB");
    bool found = false;
    // Looks through all the lines, not just the first, since one damaged place can lead to several
    // problems.
    for (const auto& p : problems) found = found || p.find(c.message) != std::string::npos;
    EXPECT_TRUE(found) << (problems.empty() ? "no problem found" : problems.front());
  }
}

// The check made through an open of the caller's (the update's, before its first change) finds
// what the check through its own opening finds, damage the opening leaves to it included; on a
// clean table its one pass gives every record in key order and every index's identities in the
// index's order, as a cursor and WalkIndexIdentities give them.
TEST(DamagedFiles, ACheckThroughAnOpenFindsWhatTheCheckFinds) {
  struct Case {
    const char* what;
    const char* file;
    std::uint64_t offset;
    std::vector<std::uint8_t> bytes;
  };
  // An empty file name stands for the undamaged table: nothing is patched, and the check must come
  // back without a line.
  const Case cases[] = {
      {"clean", "", 0, {}},
      {"previous link", "CUSTOMER.DB", kBlock2 + 2, {0x03, 0x00}},
      {"keys out of order", "CUSTOMER.DB", kBlock1 + 6, {0xFF, 0x00, 0x00, 0x00}},
      {"index entry for another record", "CUSTOMER.X06", kBlock1 + 6, {'Z', 'Z'}},
      {"index rebuild flag", "CUSTOMER.X06", 0x4F, {0x01}},
      {"index tree count", "CUSTOMER.Y06", kBlock1 + 6 + 19 + 2, {0x80, 0x01}},
      {"header field", "CUSTOMER.DB", 0x26, {0x7F}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder scratch;
    CopyFamily("paradoxdriver_v7", "CUSTOMER", scratch.Path());
    if (*c.file != '\0') Patch(scratch.Path() / c.file, c.offset, c.bytes);
    // Runs before the table is opened below, because that open asks for exclusive access.
    const auto expected = CheckTable(scratch.Path(), "CUSTOMER.DB");
    EXPECT_EQ(expected.empty(), *c.file == '\0');
    auto table = Table::Open(scratch.Path(), "CUSTOMER.DB", Access::Exclusive,
                             Table::ChainCheck::ByFirstPass);
    // Ends the test if there is no index, as front() on the next line needs one.
    ASSERT_FALSE(table->Info().indexes.empty());
    const std::string index = table->Info().indexes.front().name;
    std::vector<RecordBytes> records;
    std::vector<std::vector<std::uint8_t>> identities;
    // One call does three things: it returns the problems, hands each record to the first callback
    // and each identity of the named index to the last. Spans are only views, so the callbacks
    // copy the bytes out to keep them for the comparisons below.
    const auto problems = table->Check(
        [&](std::span<const std::uint8_t> record) {
          records.emplace_back(record.begin(), record.end());
        },
        nullptr, index,
        [&](std::span<const std::uint8_t> identity) {
          identities.emplace_back(identity.begin(), identity.end());
        });
    // Compares whole vectors: the same lines, in the same order and number.
    EXPECT_EQ(problems, expected);
    // The order of records and identities is compared on the clean table alone; damaged ones end
    // here.
    if (!expected.empty()) continue;
    std::vector<RecordBytes> inKeyOrder;
    auto cursor = table->OpenCursor("");
    for (bool more = cursor->First(); more; more = cursor->Next())
      inKeyOrder.push_back(cursor->Record());
    // The cursor opened with an empty index name gives the key order that the check's records must
    // match.
    EXPECT_EQ(records, inKeyOrder);
    std::vector<std::vector<std::uint8_t>> walked;
    table->WalkIndexIdentities(index, [&](std::span<const std::uint8_t> identity) {
      walked.emplace_back(identity.begin(), identity.end());
    });
    EXPECT_EQ(identities, walked);
    // Each record has exactly one entry in the index, so the counts must be equal.
    EXPECT_EQ(identities.size(), records.size());
  }
}

// Every header field against what the original engine writes there: a value it never writes is a
// problem where the field's meaning is known (another reader takes it at its word), a note for a
// byte of unknown meaning; the open, which reads only what reading needs, still opens the table.
TEST(DamagedFiles, CheckKnowsEveryHeaderField) {
  // `message` is part of the expected line; `note` says that it belongs among the notes and that
  // the problems must stay empty.
  struct Case {
    const char* file;
    std::uint64_t offset;
    std::vector<std::uint8_t> bytes;
    const char* message;
    bool note = false;
  };
  // A patch may cover part of a field, and the message shows the whole field as a little-endian
  // number. In the first case 7F goes to 0x26, the second byte of the four at 0x25, and gives
  // FF007F00; 0A at 0x5A changes the low byte of 010C and gives 010A.
  const Case cases[] = {
      // pxlib counts such a table wrongly and loops on it.
      {"CUSTOMER.DB", 0x26, {0x7F}, "CUSTOMER.DB: header field 0x25 holds FF007F00"},
      {"CUSTOMER.PX", 0x25, {0x01}, "0x25 holds 00000001, where the original engine writes 0"},
      {"CUSTOMER.DB",
       0x3A,
       {0x02, 0x00},
       "0x3A holds 2, where the original engine writes at least"},
      {"CUSTOMER.DB", 0x4D, {0x09, 0x00}, "0x4D holds block 9"},
      {"CUSTOMER.DB", 0x15, {0x03}, "0x15 holds 3, where the original engine writes 0"},
      {"CUSTOMER.X06", 0x15, {0x02}, "the first indexed field's place, 6"},
      {"CUSTOMER.DB", 0x1E, {0x01, 0x00}, "0x1E holds root block 1 of 0 levels"},
      {"CUSTOMER.PX", 0x23, {0x01, 0x00}, "0x23 holds 1, where the original engine writes 0"},
      {"CUSTOMER.DB", 0x29, {0x4C}, "writes 0x11 for the sort order 'ANSII850'"},
      {"CUSTOMER.Y06", 0x29, {0x4C}, "the sort order of CUSTOMER.DB, 0x11"},
      {"CUSTOMER.DB", 0x38, {0x02}, "0x38 holds 2, where the original engine writes 0 or 1"},
      {"CUSTOMER.PX", 0x2C, {0x00}, "a non-zero index version"},
      {"CUSTOMER.X06", 0x2C, {0x00}, "0x2C holds 0x00, where the original engine writes 0xFF"},
      {"CUSTOMER.X06", 0x2E, {0x01}, "the table version of CUSTOMER.DB"},
      {"CUSTOMER.X06", 0x2F, {0x01}, "the index version of CUSTOMER.PX"},
      {"CUSTOMER.DB", 0x49, {0x02, 0x00, 0x00, 0x00}, "0x49 holds the last autoincrement value 2"},
      {"CUSTOMER.DB", 0x51, {0x00, 0x01}, "0x51 holds 256, where the original engine writes where"},
      {"CUSTOMER.X06", 0x55, {0x41}, "0x55 holds 0x41"},
      {"CUSTOMER.DB", 0x5A, {0x0A}, "0x5A holds 010A, where the original engine writes 010C"},
      {"CUSTOMER.DB", 0x68, {0x01, 0x00}, "0x68 holds 1, where the original engine writes 0"},
      {"CUSTOMER.DB", 0x57, {0x01}, "CUSTOMER.DB: header byte 0x57 holds 0x01", true},
      {"CUSTOMER.X06", 0x3E, {0x00}, "0x3E holds 0F00", true},
      {"CUSTOMER.PX", 0x2B, {0x01}, "every table of the original engine holds 0x00", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + std::to_string(c.offset));
    TempFolder scratch;
    CopyFamily("paradoxdriver_v7", "CUSTOMER", scratch.Path());
    // The copy must be free of problems first, so that what is found later comes from the patch.
    EXPECT_TRUE(CheckTable(scratch.Path(), "CUSTOMER.DB").empty());
    Patch(scratch.Path() / c.file, c.offset, c.bytes);
    // The result is dropped at once, which closes the table before the check below opens it.
    EXPECT_NO_THROW(Table::Open(scratch.Path(), "CUSTOMER.DB", Access::Read));
    std::vector<std::string> notes;
    const auto problems = CheckTable(scratch.Path(), "CUSTOMER.DB", &notes);
    // A line in the wrong list counts as not found, so a note reported as a problem fails here.
    const auto& lines = c.note ? notes : problems;
    const bool found = std::any_of(lines.begin(), lines.end(), [&c](const std::string& line) {
      return line.find(c.message) != std::string::npos;
    });
    EXPECT_TRUE(found) << (lines.empty() ? std::string("nothing said") : lines.front());
    if (c.note) {
      EXPECT_TRUE(problems.empty()) << problems.front();
    }
  }
}

TEST(DamagedFiles, BlobPointerThatDisagreesWithTheMbIsReported) {
  TempFolder scratch;
  CopyFamily("paradoxdriver_v7", "CUSTOMER", scratch.Path());
  // Find a record whose memo lives in the .MB and give its pointer a wrong length.
  const std::size_t memoAt = 4 + 51 + 50 + 100 + 30 + 15 + 20 + 10;  // Comments, leader 100
  std::string bytes = testing::ReadAll(scratch.Path() / "CUSTOMER.DB");
  std::uint64_t lengthAt = 0;
  for (std::uint64_t rec = kBlock1 + 6; rec + 394 <= bytes.size(); rec += 394) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data() + rec + memoAt + 100);
    // The pointer has its address in the first four bytes and its length in the next four; the low
    // two bytes of the length are enough here.
    const std::uint32_t length = p[4] | (p[5] << 8);
    // A memo longer than its 100-byte leader cannot be held whole in the record, so its pointer
    // has to lead into the .MB.
    if (length > 100 && p[0] != 0) {
      lengthAt = rec + memoAt + 104;
      break;
    }
  }
  ASSERT_NE(lengthAt, 0u);
  // Makes the low half of the length 0x7001, 28673 bytes, and leaves address and modification
  // number as they were, so the length alone disagrees.
  Patch(scratch.Path() / "CUSTOMER.DB", lengthAt, {0x01, 0x70});
  const auto problems = CheckTable(scratch.Path(), "CUSTOMER.DB");
  // Exactly one line: the other records and their BLOBs must go on passing the check.
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_NE(problems[0].find("CUSTOMER.MB: BLOB at"), std::string::npos) << problems[0];

  // The open succeeds, since it reads no BLOBs; the error comes when the memo itself is fetched.
  auto table = Table::Open(scratch.Path(), "CUSTOMER.DB", Access::Read);
  auto cursor = table->OpenCursor("");
  bool threw = false;
  for (bool more = cursor->First(); more; more = cursor->Next()) {
    // The try sits inside the loop, so the pass goes on after the bad memo: one broken BLOB must
    // not keep the other records from being read.
    try {
      table->Get(cursor->Record(), table->FieldIndex("Comments"));
    } catch (const FormatError& e) {
      threw = true;
      EXPECT_NE(std::string(e.what()).find("CUSTOMER.MB"), std::string::npos) << e.what();
    }
  }
  EXPECT_TRUE(threw);
}

}  // namespace
}  // namespace paradox
