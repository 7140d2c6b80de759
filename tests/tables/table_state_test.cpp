/*
 * Drives a TTable over table files in a temporary folder and checks when a pending record is
 * stored, dropped or refused. A test calls Insert or Edit, assigns fields, then runs Post or
 * another operation, and compares two views: the table object's state and current record, and the
 * rows that Stored() reads from the folder. Reset() builds a new folder and table, so a loop calls
 * it where one case must not see the rows of the one before. The decimal separator and the
 * injected write fault live outside the fixtures and have to be put back after use. The product
 * fixture adds a second index, to check what a change of order does to the current record.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "demo/database.h"
#include "paradox/errors.h"
#include "paradox/fault_injection.h"
#include "paradox/os_file.h"
#include "platform/decimal_separator.h"
#include "support/files.h"
#include "support/temp_folder.h"
#include "table_files.h"
#include "tables/declarations.h"
#include "tables/errors.h"
#include "tables/table.h"

namespace tables {
namespace {
namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::StartsWith;
using namespace testing_support;
using pelmarin_testing::TempFolder;

// An open tbCadNCM over a table of three codes, with "," as the decimal separator.
class NcmTableTest : public testing::Test {
 protected:
  // The separator is set through a free function, not on the table, so it outlasts the fixture;
  // TearDown puts "." back for the tests that run next.
  void SetUp() override {
    platform::SetDecimalSeparator(',');
    Reset();
  }
  void TearDown() override { platform::SetDecimalSeparator('.'); }

  // Can be called again within a test: it replaces the folder and the table object, so references
  // obtained from Field() before the call must not be used after it. A changed schema lets a test
  // store the fields otherwise than MakeCadNCM declares them.
  void Reset(paradox::TableSchema schema = demo::CadNcmSchema(), bool withRows = true) {
    // The old table goes before the folder it was opened on is replaced.
    ncm_.reset();
    temp_ = std::make_unique<TempFolder>();
    CreateTable(temp_->Path(), "CADNCM.DB", schema);
    if (withRows) {
      AddNcmRows(temp_->Path(),
                 {{"01011000", 1, 2, 3, 4}, {"02011000", 5, 6, 7, 8}, {"03011000", 9, 10, 11, 12}});
    }
    ncm_ = MakeCadNCM();
    ncm_->SetDatabaseName(temp_->Path().string());
    ncm_->Open();
  }

  TField& Field(const char* name) { return ncm_->FieldByName(name); }
  std::string Code() { return Field("CodigoNCM").AsString(); }
  // Reads the rows from the folder and not through ncm_, so a record that is still pending does
  // not show up here.
  std::vector<NcmRow> Stored() { return ReadNcmRows(temp_->Path()); }
  std::vector<std::string> StoredCodes() {
    std::vector<std::string> codes;
    for (const NcmRow& row : Stored()) codes.push_back(row.code);
    return codes;
  }
  // A row without a value gives nullopt, and so does a missing row; the added failure tells the
  // two apart, so comparing with nullopt also proves that the row exists.
  std::optional<double> StoredTrib(const std::string& code) {
    for (const NcmRow& row : Stored()) {
      if (row.code == code) return row.trib;
    }
    ADD_FAILURE() << code << " is not stored";
    return std::nullopt;
  }

  // Declared before ncm_ and so destroyed after it: the folder outlives the table opened on it.
  std::unique_ptr<TempFolder> temp_;
  std::unique_ptr<TTable> ncm_;
};

// One step to run on a table, with the state the table must be in once the step has succeeded.
struct Operation {
  const char* name;
  std::function<void(TTable&)> run;
  DataSetState after;
};

// Operations that must first settle a pending record and then do their own work. Selecting the
// index name already in use counts too, although the order stays the same. Insert ends in Insert
// because it has started a record of its own after settling the earlier one.
const Operation kSettlingOperations[] = {
    {"index selection, same name", [](TTable& t) { t.SetIndexName(""); }, DataSetState::Browse},
    {"find by key", [](TTable& t) { t.FindKey("02011000"); }, DataSetState::Browse},
    {"first", [](TTable& t) { t.First(); }, DataSetState::Browse},
    {"next", [](TTable& t) { t.Next(); }, DataSetState::Browse},
    {"insert", [](TTable& t) { t.Insert(); }, DataSetState::Insert},
};

// Runs the five operations twice, on a new table each time. With the code assigned, the record is
// stored and sorts last; with nothing assigned, the blank record is dropped without an error, and
// the three original codes remain.
TEST_F(NcmTableTest, NewRecordIsStoredByTheNextOperationWhenAFieldWasAssigned) {
  for (const Operation& op : kSettlingOperations) {
    for (const bool assigned : {true, false}) {
      SCOPED_TRACE(std::string(op.name) + (assigned ? ", field assigned" : ", nothing assigned"));
      Reset();
      ncm_->Insert();
      if (assigned) Field("CodigoNCM").SetAsString("04011000");
      op.run(*ncm_);
      EXPECT_EQ(ncm_->State(), op.after);
      if (assigned) {
        EXPECT_THAT(StoredCodes(), ElementsAre("01011000", "02011000", "03011000", "04011000"));
      } else {
        EXPECT_THAT(StoredCodes(), ElementsAre("01011000", "02011000", "03011000"));
      }
    }
  }
}

// The edited row starts with 9 as its first rate, so reading 99.5 from the folder proves that the
// operation wrote the edit without a Post.
TEST_F(NcmTableTest, EditedRecordIsStoredByTheNextOperationWhenAFieldWasAssigned) {
  for (const Operation& op : kSettlingOperations) {
    SCOPED_TRACE(op.name);
    Reset();
    ASSERT_TRUE(ncm_->FindKey("03011000"));
    ncm_->Edit();
    Field("PercAproxTrib").SetAsFloat(99.5);
    op.run(*ncm_);
    EXPECT_EQ(StoredTrib("03011000"), 99.5);
  }
}

// The counterpart of the settling operations: these two end a pending insert or edit without
// storing it, even though a field was assigned.
TEST_F(NcmTableTest, CloseAndCancelDropThePendingRecord) {
  const Operation drops[] = {{"close", [](TTable& t) { t.Close(); }, DataSetState::Inactive},
                             {"cancel", [](TTable& t) { t.Cancel(); }, DataSetState::Browse}};
  for (const Operation& op : drops) {
    SCOPED_TRACE(op.name);
    Reset();
    ncm_->Insert();
    Field("CodigoNCM").SetAsString("04011000");
    op.run(*ncm_);
    EXPECT_EQ(ncm_->State(), op.after);

    // After "close" this opens the table again; after "cancel" it is called on a table that is
    // still open, and the search below has to work in both cases.
    ncm_->Open();
    ASSERT_TRUE(ncm_->FindKey("02011000"));
    ncm_->Edit();
    Field("PercAproxTrib").SetAsString("77");
    op.run(*ncm_);
    EXPECT_EQ(ncm_->State(), op.after);

    EXPECT_THAT(StoredCodes(), ElementsAre("01011000", "02011000", "03011000"));
    // 5 is the rate Reset() gave this row; the 77 assigned above must not have reached the table.
    EXPECT_EQ(StoredTrib("02011000"), 5);
  }
}

TEST_F(NcmTableTest, EditOfAPendingRecordDoesNothing) {
  ncm_->Insert();
  Field("CodigoNCM").SetAsString("04011000");
  ncm_->Edit();
  // Edit must not turn a new record into an edit of a stored one: the state stays Insert and the
  // assigned code survives, so the Post below adds a row.
  EXPECT_EQ(ncm_->State(), DataSetState::Insert);
  EXPECT_EQ(Code(), "04011000");
  ncm_->Post();

  ASSERT_TRUE(ncm_->FindKey("01011000"));
  ncm_->Edit();
  Field("PercAproxTrib").SetAsString("3,25");
  ncm_->Edit();  // must not read the record again over the assignment
  EXPECT_EQ(Field("PercAproxTrib").AsFloat(), 3.25);
  ncm_->Post();
  EXPECT_EQ(ncm_->State(), DataSetState::Browse);
  EXPECT_EQ(StoredTrib("01011000"), 3.25);
  // Only the code of this record was assigned, so its rate is stored as no value and not as 0.
  EXPECT_EQ(StoredTrib("04011000"), std::nullopt);
}

// Post writes without waiting for another operation, and the stored record becomes the current one
// at its place in key order: 02500000 lands between 02011000 and 03011000, so the next move
// reaches 03011000.
TEST_F(NcmTableTest, StoreWritesAtOnceAndLeavesTheRecordCurrent) {
  ncm_->Insert();
  EXPECT_EQ(Field("CodigoNCM").AsString(), "");  // the engine's blank record
  EXPECT_TRUE(Field("PercAproxTrib").IsNull());
  Field("CodigoNCM").SetAsString("02500000");
  Field("PercAproxTribMun").SetAsString("0,5");
  ncm_->Post();
  EXPECT_EQ(ncm_->State(), DataSetState::Browse);
  EXPECT_EQ(Code(), "02500000");
  EXPECT_THAT(StoredCodes(), ElementsAre("01011000", "02011000", "02500000", "03011000"));
  ncm_->Next();
  EXPECT_EQ(Code(), "03011000");

  // A store with nothing changed still writes the record back.
  ncm_->Edit();
  ncm_->Post();
  EXPECT_EQ(ncm_->State(), DataSetState::Browse);
  EXPECT_EQ(Code(), "03011000");
}

// A stored record is current; whatever comes next (a move, a search, an edit, another store)
// starts from it, inside a batch as outside.
TEST_F(NcmTableTest, WhatFollowsAStoreStartsFromTheStoredRecord) {
  // What is done right after storing 02500000, the code that must then be current, and the code
  // one Next further on. The second code shows that the position in the order is right, and not
  // just the field values.
  struct Case {
    const char* name;
    std::function<void()> then;
    std::string current;      // after `then`
    std::string afterMoving;  // after one Next more
  };
  // Inserts and posts one record through the table under test, so the stored record is current
  // when it returns.
  const auto store = [&](const char* code, const char* trib) {
    ncm_->Insert();
    Field("CodigoNCM").SetAsString(code);
    Field("PercAproxTrib").SetAsString(trib);
    ncm_->Post();
  };
  // A search that finds nothing must leave the stored record current: "0250" is only the beginning
  // of 02500000 and does not match it. After a second store, 02400000 is current, and one Next
  // leads to 02500000, the record stored first.
  const Case cases[] = {
      {"nothing", [] {}, "02500000", "03011000"},
      {"a search that finds nothing", [&] { EXPECT_FALSE(ncm_->FindKey("0250")); }, "02500000",
       "03011000"},
      {"a search that finds", [&] { EXPECT_TRUE(ncm_->FindKey("01011000")); }, "01011000",
       "02011000"},
      {"a second store", [&] { store("02400000", "2"); }, "02400000", "02500000"},
      {"a second store, then a search that finds nothing",
       [&] {
         store("02400000", "2");
         EXPECT_FALSE(ncm_->FindKey("9"));
       },
       "02400000", "02500000"},
      {"an edit",
       [&] {
         ncm_->Edit();
         Field("PercAproxTribEst").SetAsString("7");
         ncm_->Post();
       },
       "02500000", "03011000"},
      {"the same order selected again", [&] { ncm_->SetIndexName(""); }, "02500000", "03011000"},
  };
  for (const bool batched : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (batched ? ", in a batch" : ""));
      Reset();
      {
        // Optional, so that the same steps run with and without a batch. When there is one, it
        // ends at the closing brace, before the table is closed and opened again to read the
        // result back.
        std::optional<TTable::BatchScope> batch;
        if (batched) batch.emplace(*ncm_);
        ASSERT_TRUE(ncm_->FindKey("02011000"));
        store("02500000", "1");
        EXPECT_EQ(Code(), "02500000");
        EXPECT_EQ(Field("PercAproxTrib").AsFloat(), 1);
        c.then();
        EXPECT_EQ(Code(), c.current);
        ncm_->Next();
        EXPECT_EQ(Code(), c.afterMoving);
        EXPECT_FALSE(ncm_->Eof());
      }
      ncm_->Close();
      ncm_->Open();
      ASSERT_TRUE(ncm_->FindKey("02500000"));
      EXPECT_EQ(Field("PercAproxTrib").AsFloat(), 1);
      // This rate was never assigned except in the case "an edit", which stores 7 in it; in the
      // other cases it must still have no value.
      EXPECT_EQ(Field("PercAproxTribEst").IsNull(), std::string(c.name) != "an edit");
    }
  }
}

// Within a batch, stores and edits reach the table when the batch's slice is written: at the
// latest when the scope ends, or when the table is closed inside it. A write that fails there is
// thrown from that point, and the stores of the slice are not in the table.
TEST_F(NcmTableTest, BatchWritesWhenItsScopeEndsAndReportsAFailedWriteThere) {
  // The two points at which a batch's writes can come due in this test.
  enum class End { Scope, Close };
  for (const End end : {End::Scope, End::Close}) {
    SCOPED_TRACE(end == End::Scope ? "scope ends" : "closed inside the scope");
    Reset();
    const auto before = Stored();
    auto store = [&](const char* code) {
      ncm_->Insert();
      Field("CodigoNCM").SetAsString(code);
      ncm_->Post();
    };
    {
      // The good run: the scope ends without a fault, and the three rows have become four.
      TTable::BatchScope batch(*ncm_);
      store("02500000");
    }
    EXPECT_EQ(Stored().size(), before.size() + 1);

    // In the Scope case the error comes out of the end of the scope itself, so ending a BatchScope
    // can throw. In the Close case the scope is left while the error from Close is already on its
    // way, and must not throw a second one.
    auto failing = [&] {
      TTable::BatchScope batch(*ncm_);
      store("02600000");
      paradox::InjectWriteFault(0, paradox::WriteFault::Throw);
      if (end == End::Close) ncm_->Close();
    };
    EXPECT_THROW(failing(), tables::FileFailedError);
    // Clears the fault before the next round, whose first store has to succeed.
    paradox::ClearWriteFault();
    EXPECT_EQ(Stored().size(), before.size() + 1);
    // A Close whose write failed must still leave the table closed. For End::Scope the condition
    // holds whatever the state is.
    EXPECT_FALSE(ncm_->Active() && end == End::Close);
  }
}

// A change scope keeps an emptying and the stores after it in memory until it ends: the table on
// the disk holds its old records until then and the new ones after it. Left on an exception it
// writes nothing, and the old records stay.
TEST_F(NcmTableTest, ChangeScopeReplacesTheRecordsAtItsEndOrNotAtAll) {
  // Another open would wait for the region the change holds: the files are compared instead.
  const auto before = pelmarin_testing::FolderBytes(temp_->Path());
  // Empties the table and stores two new codes inside one change scope. With `fail` set, the
  // exception leaves through the scope, which must then discard the emptying together with the
  // stores.
  const auto refill = [&](bool fail) {
    TTable::ChangeScope change(*ncm_);
    ncm_->EmptyOpenTable();
    // The open table already shows itself as empty, while the files still hold the three old
    // records, as the byte comparison below confirms.
    EXPECT_TRUE(ncm_->Eof());
    for (const char* code : {"04011000", "05011000"}) {
      ncm_->Insert();
      Field("CodigoNCM").SetAsString(code);
      ncm_->Post();
    }
    EXPECT_EQ(pelmarin_testing::FolderBytes(temp_->Path()), before);
    if (fail) throw std::runtime_error("the refill failed");
  };
  EXPECT_THROW(refill(true), std::runtime_error);
  EXPECT_EQ(StoredCodes(), (std::vector<std::string>{"01011000", "02011000", "03011000"}));
  refill(false);
  EXPECT_EQ(StoredCodes(), (std::vector<std::string>{"04011000", "05011000"}));
  // Not inside another batch of the table: its slices would write the change in parts.
  TTable::BatchScope batch(*ncm_);
  // The scope is built inside the macro's own block, so the refusal has to come from its
  // constructor.
  EXPECT_THROW({ TTable::ChangeScope nested(*ncm_); }, std::logic_error);
}

// A duplicate key must not cost the operator the record: it stays pending with its values, and
// remains so until it is cancelled or accepted.
TEST_F(NcmTableTest, RefusedStoreLeavesTheRecordPending) {
  ncm_->Insert();
  Field("CodigoNCM").SetAsString("02011000");  // already stored
  Field("PercAproxTrib").SetAsString("1");
  // There is no Reset in this loop: the same pending record goes through the five operations, each
  // of which tries to store it and is refused again.
  for (const Operation& op : kSettlingOperations) {
    SCOPED_TRACE(op.name);
    try {
      op.run(*ncm_);
      ADD_FAILURE() << "a duplicate key was stored";
    } catch (const tables::RefusedError& e) {
      // The refusal of a record comes without the table's name in front, unlike misuse of the
      // table, which is reported as "tbCadNCM: ...".
      EXPECT_THAT(e.what(), testing::Not(StartsWith("tbCadNCM")));
    }
    EXPECT_EQ(ncm_->State(), DataSetState::Insert);
    EXPECT_EQ(Code(), "02011000");
  }
  EXPECT_THROW(ncm_->Post(), tables::RefusedError);
  // Cancel is the way out after a refusal. The row already stored under this key keeps its 5; the
  // refused record carried 1.
  ncm_->Cancel();
  EXPECT_EQ(ncm_->State(), DataSetState::Browse);
  EXPECT_EQ(StoredTrib("02011000"), 5);
}

// A record's own refusal comes back as the outcome, with nothing stored and nothing pending, so
// that the next record starts clean; the table's own failures still raise.
TEST_F(NcmTableTest, InsertRecordAndSeekKeyGiveTheRecordsOwnRefusalAsTheOutcome) {
  // Looked up once and used for the whole test, which works because Reset() is not called again
  // here.
  TField* const fields[] = {&Field("CodigoNCM"), &Field("PercAproxTrib")};
  using Kind = RecordOutcome::Kind;
  const struct {
    const char* code;
    const char* trib;
    Kind kind;
    const char* reason;  // what the outcome's reason holds
  } cases[] = {
      {"04011000", "2,5", Kind::Done, ""},
      {"02011000", "1", Kind::Refused, "key violation"},  // already stored
      {"05011000", "1x", Kind::NotConverted, "'1x' is not a valid floating point value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    const FieldText texts[] = {{fields[0], c.code}, {fields[1], c.trib}};
    const RecordOutcome outcome = ncm_->InsertRecord(texts);
    EXPECT_EQ(outcome.kind, c.kind);
    // An empty expected reason is found in every text, so the next check is what makes sure that a
    // stored record comes with no reason.
    EXPECT_THAT(outcome.reason, testing::HasSubstr(c.reason));
    EXPECT_EQ(outcome.reason.empty(), c.kind == Kind::Done);
    // Unlike a refused Post, which leaves the record in Insert, a refused InsertRecord must end in
    // Browse.
    EXPECT_EQ(ncm_->State(), DataSetState::Browse);
  }
  EXPECT_THAT(StoredCodes(), ElementsAre("01011000", "02011000", "03011000", "04011000"));
  EXPECT_EQ(StoredTrib("04011000"), 2.5);
  EXPECT_EQ(StoredTrib("02011000"), 5);

  EXPECT_EQ(ncm_->SeekKey("03011000").kind, Kind::Done);
  EXPECT_EQ(Code(), "03011000");
  // A key that is not there is an outcome here too, not an exception.
  EXPECT_EQ(ncm_->SeekKey("09999999").kind, Kind::NotFound);

  // A failed write is the table's failure, not the record's.
  paradox::InjectWriteFault(0, paradox::WriteFault::Throw);
  const FieldText texts[] = {{fields[0], "06011000"}, {fields[1], "1"}};
  EXPECT_THROW(ncm_->InsertRecord(texts), FileFailedError);
  paradox::ClearWriteFault();
  // Even when the failure raises, no half-entered record may be left pending.
  EXPECT_EQ(ncm_->State(), DataSetState::Browse);
}

TEST_F(NcmTableTest, FindByKeyCutsTheKeyAndKeepsTheCurrentRecordWhenNotFound) {
  ncm_->Insert();
  Field("CodigoNCM").SetAsString("0401100099");  // 10 characters: the first 8 are stored
  ncm_->Post();
  EXPECT_THAT(StoredCodes(), ElementsAre("01011000", "02011000", "03011000", "04011000"));

  ASSERT_TRUE(ncm_->FindKey("02011000"));
  EXPECT_EQ(Field("PercAproxTribImp").AsFloat(), 6);
  struct Case {
    std::string key;
    bool found;
    std::string current;
  };
  // The searches run on one table without a Reset, so a miss must show the record found before it.
  // "0401100077" is cut to 04011000 and found; "0101100  " is cut to seven digits and a blank,
  // which is no stored code; "01011000 " loses its ninth character and matches.
  for (const Case& c : {Case{"9999", false, "02011000"}, Case{"0401100077", true, "04011000"},
                        Case{"0101", false, "04011000"}, Case{"0101100", false, "04011000"},
                        Case{"", false, "04011000"}, Case{"0101100  ", false, "04011000"},
                        Case{"01011000 ", true, "01011000"}}) {
    SCOPED_TRACE("'" + c.key + "'");
    EXPECT_EQ(ncm_->FindKey(c.key), c.found);
    EXPECT_EQ(Code(), c.current);
    EXPECT_EQ(ncm_->State(), DataSetState::Browse);
  }
}

// A blank code is a key like the others: one record may have it and can be found by it, and a
// second one is refused as a duplicate.
TEST_F(NcmTableTest, OneRecordWithABlankKey) {
  ncm_->Insert();
  Field("PercAproxTrib").SetAsString("1");
  ncm_->Post();
  ASSERT_TRUE(ncm_->FindKey(""));
  EXPECT_EQ(Field("PercAproxTrib").AsFloat(), 1);
  ncm_->Insert();
  Field("CodigoNCM").SetAsString("");
  EXPECT_THROW(ncm_->Post(), tables::RefusedError);
  ncm_->Cancel();
}

TEST_F(NcmTableTest, FindByKeyNeedsAKeyedOrder) {
  paradox::TableSchema unkeyed = demo::CadNcmSchema();
  // With no key fields the table has no primary order, so FindKey has nothing to search by.
  unkeyed.keyFields = 0;
  Reset(unkeyed, false);
  ncm_->Insert();
  Field("CodigoNCM").SetAsString("01011000");
  // The pending record is stored before the index is found missing.
  EXPECT_EQ(Raised([&] { ncm_->FindKey("01011000"); }), "tbCadNCM: No index currently active");
  EXPECT_THAT(StoredCodes(), ElementsAre("01011000"));
  EXPECT_EQ(ncm_->State(), DataSetState::Browse);
}

TEST_F(NcmTableTest, WalksInKeyOrderUntilAMovePastTheLastRecord) {
  std::vector<std::string> codes;
  // Eof turns true at the Next that fails to leave the last record, not on arriving there. The
  // loop therefore visits all three codes, and the last one stays current afterwards.
  for (ncm_->First(); !ncm_->Eof(); ncm_->Next()) codes.push_back(Code());
  EXPECT_THAT(codes, ElementsAre("01011000", "02011000", "03011000"));
  EXPECT_EQ(Code(), "03011000");  // the last record stays current
  ncm_->Next();
  EXPECT_TRUE(ncm_->Eof());
  ncm_->First();
  EXPECT_FALSE(ncm_->Eof());
  EXPECT_EQ(Code(), "01011000");

  ncm_->Close();
  // Called on the closed table, unlike EmptyOpenTable in the change scope test. The reopened table
  // then has no current record: its text reads as "" and its number as no value.
  ncm_->EmptyTable();
  ncm_->Open();
  EXPECT_TRUE(Stored().empty());
  ncm_->First();
  EXPECT_TRUE(ncm_->Eof());
  EXPECT_EQ(Code(), "");
  EXPECT_TRUE(Field("PercAproxTrib").IsNull());
  ncm_->Next();
  EXPECT_TRUE(ncm_->Eof());
  // With no record to edit, the platform starts a new one.
  ncm_->Edit();
  EXPECT_EQ(ncm_->State(), DataSetState::Insert);
}

// Text is converted with the separator set at the time of the assignment. Blanks around the number
// and an exponent are accepted ("1,5E2" is 150); a thousands separator or the other decimal sign
// is refused, and empty text clears the value.
TEST_F(NcmTableTest, FloatTextFollowsTheSystemDecimalSeparator) {
  struct Case {
    char separator;
    std::string text;
    std::optional<double> stored;  // nullopt with an error: refused; without: no value
    std::string error;
  };
  for (const Case& c : {
           Case{',', "7,85", 7.85, ""},
           Case{',', "1,5E2", 150, ""},
           Case{',', " -0,25 ", -0.25, ""},
           Case{',', ",", std::nullopt,
                "',' is not a valid floating point value for field 'PercAproxTrib'"},
           Case{',', "1E", std::nullopt,
                "'1E' is not a valid floating point value for field 'PercAproxTrib'"},
           Case{',', "", std::nullopt, ""},
           Case{',', "7.85", std::nullopt,
                "'7.85' is not a valid floating point value for field 'PercAproxTrib'"},
           Case{',', "1.234,5", std::nullopt,
                "'1.234,5' is not a valid floating point value for field 'PercAproxTrib'"},
           Case{',', "abc", std::nullopt,
                "'abc' is not a valid floating point value for field 'PercAproxTrib'"},
           Case{'.', "7.85", 7.85, ""},
           Case{'.', "2", 2, ""},
           Case{'.', "7,85", std::nullopt,
                "'7,85' is not a valid floating point value for field 'PercAproxTrib'"},
       }) {
    SCOPED_TRACE(std::string("'") + c.text + "' with '" + c.separator + "'");
    platform::SetDecimalSeparator(c.separator);
    ASSERT_TRUE(ncm_->FindKey("01011000"));
    ncm_->Edit();
    Field("PercAproxTribImp").SetAsString("42");  // assigned before the failing field
    try {
      Field("PercAproxTrib").SetAsString(c.text);
      // Reached only when the text was accepted, so a case that expects an error fails here if
      // none was thrown.
      EXPECT_EQ(c.error, "");
    } catch (const ConversionError& e) {
      EXPECT_EQ(e.what(), c.error);
    }
    EXPECT_EQ(ncm_->State(), DataSetState::Edit);
    ncm_->Post();
    // A refused text leaves the field at the 1 it held before: "abc" ends as 1, while "" is
    // accepted and ends as no value, which AsFloat gives as 0.
    const std::optional<double> expected = c.error.empty() ? c.stored : std::optional<double>(1);
    EXPECT_EQ(StoredTrib("01011000"), expected);
    EXPECT_EQ(Field("PercAproxTrib").AsFloat(), expected.value_or(0));
    // 01011000 is the smallest key and so the first row. The 42 shows that a refused assignment
    // does not undo an earlier one in the same edit.
    EXPECT_EQ(Stored().front().tribImp, 42);

    // Put the value back for the next case.
    ncm_->Edit();
    // Assigned as a number, so it does not depend on the separator of this case; the refused texts
    // rely on finding 1 here.
    Field("PercAproxTrib").SetAsFloat(1);
    ncm_->Post();
  }
}

TEST_F(NcmTableTest, TextIsCutToTheDeclaredSizeAndReadWhole) {
  paradox::TableSchema wide = demo::CadNcmSchema();
  wide.fields[0].size = 12;  // stored wider than declared
  Reset(wide, false);
  ncm_->Insert();
  // Twelve characters, which the stored field could hold; the declared size of 8 decides, leaving
  // " 1 2 3 4" with its leading blank.
  Field("CodigoNCM").SetAsString(" 1 2 3 4 5 6");
  ncm_->Post();
  EXPECT_EQ(Code(), " 1 2 3 4");

  paradox::TableSchema narrow = demo::CadNcmSchema();
  narrow.fields[0].size = 4;  // stored narrower than declared
  Reset(narrow, false);
  ncm_->Insert();
  Field("CodigoNCM").SetAsString("123456");
  ncm_->Post();
  EXPECT_EQ(Code(), "1234");
  // The search key is cut like the value: "12345678" becomes "1234", the code just stored.
  EXPECT_TRUE(ncm_->FindKey("12345678"));
}

TEST_F(NcmTableTest, TextTheCodePageCannotHoldIsRefused) {
  paradox::TableSchema dos = demo::CadNcmSchema();
  dos.codePage = 437;
  Reset(dos, false);
  ncm_->Insert();
  Field("CodigoNCM").SetAsString("\xE7");  // ç: code page 437 holds it
  EXPECT_THROW(Field("CodigoNCM").SetAsString("\x80"), tables::RefusedError);  // €: it does not
  // The refused assignment must leave the earlier text in the field, and the record can still be
  // posted.
  EXPECT_EQ(Code(), "\xE7");
  ncm_->Post();
  EXPECT_TRUE(ncm_->FindKey("\xE7"));
}

// Checks which complaint comes first. Assigning to a field of a closed table reports the missing
// edit mode and not the closed table, and Cancel on a closed table is accepted without an error.
TEST_F(NcmTableTest, OperationsThatNeedAnOpenTableOrAPendingRecord) {
  const std::string closed = "tbCadNCM: Cannot perform this operation on a closed dataset";
  const std::string notEditing = "tbCadNCM: Dataset not in edit or insert mode";
  EXPECT_EQ(Raised([&] { Field("CodigoNCM").SetAsString("1"); }), notEditing);
  EXPECT_EQ(Raised([&] { Field("PercAproxTrib").SetAsFloat(1); }), notEditing);
  EXPECT_EQ(Raised([&] { ncm_->Post(); }), notEditing);

  ncm_->Close();
  struct Case {
    const char* what;
    std::function<void()> run;
    std::string message;
  };
  for (const Case& c : {
           Case{"first", [&] { ncm_->First(); }, closed},
           Case{"next", [&] { ncm_->Next(); }, closed},
           Case{"find", [&] { ncm_->FindKey("1"); }, closed},
           Case{"insert", [&] { ncm_->Insert(); }, closed},
           Case{"edit", [&] { ncm_->Edit(); }, closed},
           Case{"assign", [&] { Field("CodigoNCM").SetAsString("1"); }, notEditing},
           Case{"cancel", [&] { ncm_->Cancel(); }, ""},
       }) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Raised(c.run), c.message);
  }
  // A closed table's fields have no value.
  EXPECT_EQ(Code(), "");
  EXPECT_EQ(Field("PercAproxTrib").AsFloat(), 0);
  EXPECT_TRUE(ncm_->Eof());
}

// The product table walked in the order of idxCadproDescricao.
class ProductTableTest : public testing::Test {
 protected:
  // Leaves the table closed, so a test can select an index before opening it. By code the products
  // run 1, 2, 3, 4; by description they run 4, 2, 1, 3.
  void SetUp() override {
    CreateTable(temp_.Path(), "CADPRO.DB", demo::CadproSchema());
    AddProducts(temp_.Path(), {{"1", "Caneta", "96081000"},
                               {"2", "Borracha", "40169200"},
                               {"3", "Lapis", "96091000"},
                               {"4", "Apontador", "82141000"}});
    product_ = MakeCadpro();
    product_->SetDatabaseName(temp_.Path().string());
  }
  std::string Codigo() { return product_->FieldByName("Codigo").AsString(); }

  TempFolder temp_;
  std::unique_ptr<TTable> product_;
};

// The record stays and its neighbours change. Product 2 is followed by 1 in description order, but
// after the return to the key order the next one is 3.
TEST_F(ProductTableTest, SwitchingTheIndexKeepsTheCurrentRecord) {
  product_->Open();
  ASSERT_TRUE(product_->FindKey("3"));
  product_->SetIndexName("idxCadproDescricao");
  EXPECT_EQ(Codigo(), "3");
  product_->Next();
  EXPECT_TRUE(product_->Eof());  // Lapis is last by description
  product_->First();
  EXPECT_EQ(Codigo(), "4");
  product_->Next();
  EXPECT_EQ(Codigo(), "2");
  product_->SetIndexName("");
  EXPECT_EQ(Codigo(), "2");
  product_->Next();
  EXPECT_EQ(Codigo(), "3");
}

// "Borrifador" sorts between "Borracha" and "Caneta", so the new record has to be found in an
// order other than the one it was stored in.
TEST_F(ProductTableTest, AStoredRecordStaysCurrentInTheOrderSelectedNext) {
  product_->Open();
  product_->Insert();
  product_->FieldByName("Codigo").SetAsString("5");
  product_->FieldByName("Descricao").SetAsString("Borrifador");
  product_->Post();
  product_->SetIndexName("idxCadproDescricao");
  EXPECT_EQ(Codigo(), "5");
  product_->Next();
  EXPECT_EQ(Codigo(), "1");  // "Caneta" follows "Borrifador"
}

TEST_F(ProductTableTest, ProductUpdateWritesFourNumbersAndKeepsTheRest) {
  product_->SetIndexName("idxCadproDescricao");  // remembered while closed
  product_->Open();
  std::vector<std::string> order;
  // Each Post leaves its record current, so Next goes on from there. The walk meets each product
  // once because the description, which gives the order, is not changed.
  for (product_->First(); !product_->Eof(); product_->Next()) {
    order.push_back(product_->FieldByName("Descricao").AsString());
    product_->Edit();
    product_->FieldByName("PercTotalImpostos").SetAsFloat(13.45);
    product_->FieldByName("PercTotalImpostosImp").SetAsFloat(-1);
    product_->FieldByName("PercTotalImpostosEst").SetAsFloat(0);
    product_->FieldByName("PercTotalImpostosMun").SetAsFloat(1e300);
    product_->Post();
  }
  EXPECT_THAT(order, ElementsAre("Apontador", "Borracha", "Caneta", "Lapis"));
  product_->Close();

  product_->SetIndexName("");
  product_->Open();
  for (product_->First(); !product_->Eof(); product_->Next()) {
    SCOPED_TRACE(Codigo());
    EXPECT_EQ(product_->FieldByName("PercTotalImpostos").AsFloat(), 13.45);
    EXPECT_EQ(product_->FieldByName("PercTotalImpostosImp").AsFloat(), -1);
    // The 0 assigned above must come back as a value and not as an empty field, whereas PercIPI,
    // never assigned, stays without one.
    EXPECT_FALSE(product_->FieldByName("PercTotalImpostosEst").IsNull());
    EXPECT_EQ(product_->FieldByName("PercTotalImpostosMun").AsFloat(), 1e300);
    EXPECT_FALSE(product_->FieldByName("ClassFiscalExtenso").AsString().empty());
    EXPECT_TRUE(product_->FieldByName("PercIPI").IsNull());
  }
}

TEST_F(ProductTableTest, IndexSelectionStoresAPendingEditFirst) {
  product_->Open();
  ASSERT_TRUE(product_->FindKey("1"));
  product_->Edit();
  product_->FieldByName("PercTotalImpostos").SetAsFloat(5);
  product_->SetIndexName("idxCadproDescricao");
  EXPECT_EQ(product_->State(), DataSetState::Browse);
  EXPECT_EQ(Codigo(), "1");
  product_->Close();
  product_->Open();
  EXPECT_EQ(product_->FieldByName("PercTotalImpostos").AsFloat(), 0);  // "Apontador" comes first
  // The index selected before Close is still in force after Open, so the search key is a
  // description here and no longer a code.
  ASSERT_TRUE(product_->FindKey("Caneta"));
  EXPECT_EQ(product_->FieldByName("PercTotalImpostos").AsFloat(), 5);
}

}  // namespace
}  // namespace tables
