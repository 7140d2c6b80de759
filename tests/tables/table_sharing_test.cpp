/*
 * Tests what happens when two workstations use one table, and when its files may not be written.
 * The second workstation is an OtherProcess, given a function that opens the table in a process of
 * its own and returns it; while that object lives, the table stays open there with the locks it
 * took. Report gives an empty string if the function succeeded and the text of its exception
 * otherwise, so code on the far side throws instead of using test assertions. Where a hold
 * matters, the test asks for the report before trying its own access.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "demo/database.h"
#include "support/other_process.h"
#include "support/temp_folder.h"
#include "table_files.h"
#include "tables/declarations.h"
#include "tables/errors.h"
#include "tables/table.h"

namespace tables {
namespace {
using testing::HasSubstr;
using testing::StartsWith;
using namespace testing_support;
using pelmarin_testing::OtherProcess;
using pelmarin_testing::TempFolder;

class SharingTest : public testing::Test {
 protected:
  void SetUp() override {
    CreateTable(temp_.Path(), "CADNCM.DB", demo::CadNcmSchema());
    AddNcmRows(temp_.Path(), {{"01011000", 1, 2, 3, 4}, {"02011000", 5, 6, 7, 8}});
    ncm_ = NewNcm();
  }
  std::unique_ptr<TTable> NewNcm() {
    auto table = MakeCadNCM();
    table->SetDatabaseName(temp_.Path().string());
    return table;
  }
  // Another workstation opens the table (for sole use when asked) and, given a code, edits it.
  std::unique_ptr<OtherProcess> Other(bool exclusive, const std::string& editCode = "") {
    // Captured by value, because the parameters are gone once Other returns. The edit is neither
    // stored nor cancelled, so the returned table still holds the record lock.
    return std::make_unique<OtherProcess>([=, this]() -> std::shared_ptr<void> {
      std::shared_ptr<TTable> table = NewNcm();
      table->SetExclusive(exclusive);
      table->Open();
      if (!editCode.empty()) {
        if (!table->FindKey(editCode)) throw std::runtime_error("not found");
        table->Edit();
      }
      return table;
    });
  }

  TempFolder temp_;
  std::unique_ptr<TTable> ncm_;
};

TEST_F(SharingTest, RecordHeldElsewhereCannotBeEdited) {
  {
    // The inner block decides how long the record is held: at its end the other workstation goes,
    // and the same open table can then edit 02011000.
    auto other = Other(false, "02011000");
    ASSERT_EQ(other->Report(), "");
    ncm_->Open();
    ASSERT_TRUE(ncm_->FindKey("02011000"));
    try {
      ncm_->Edit();
      ADD_FAILURE() << "edited a record held elsewhere";
    } catch (const tables::RecordLockedError& e) {
      EXPECT_THAT(e.what(), testing::Not(StartsWith("tbCadNCM")));
    }
    EXPECT_EQ(ncm_->State(), DataSetState::Browse);

    // Other records stay free.
    ASSERT_TRUE(ncm_->FindKey("01011000"));
    ncm_->Edit();
    ncm_->FieldByName("PercAproxTrib").SetAsFloat(10);
    ncm_->Post();
  }
  ASSERT_TRUE(ncm_->FindKey("02011000"));
  ncm_->Edit();
  EXPECT_EQ(ncm_->State(), DataSetState::Edit);
}

// Edit reads the record again under its lock: a change another workstation stored since the record
// was read is what the edit starts from, and Edit says it found one. The record was read by a
// search, or made current by its own store.
TEST_F(SharingTest, EditStartsFromTheRecordAsItStandsAndSaysWhetherItChanged) {
  ncm_->Open();
  for (const bool storedHere : {false, true}) {
    SCOPED_TRACE(storedHere ? "stored here" : "found by a search");
    // Both ways start from 8 in PercAproxTribMun: the row made in SetUp has it as its last value,
    // and the new record is given it below. One set of expectations thus serves both.
    const std::string code = storedHere ? "02500000" : "02011000";
    if (storedHere) {
      ncm_->Insert();
      ncm_->FieldByName("CodigoNCM").SetAsString(code);
      ncm_->FieldByName("PercAproxTribMun").SetAsFloat(8);
      ncm_->Post();
    } else {
      ASSERT_TRUE(ncm_->FindKey(code));
      ncm_->Edit();
      EXPECT_FALSE(ncm_->EditFoundChanges());
      // Cancel gives the record back; otherwise the other workstation could not edit it.
      ncm_->Cancel();
    }

    OtherProcess other([this, code]() -> std::shared_ptr<void> {
      std::shared_ptr<TTable> table = NewNcm();
      table->Open();
      if (!table->FindKey(code)) throw std::runtime_error("not found");
      table->Edit();
      table->FieldByName("PercAproxTribMun").SetAsFloat(40);
      table->Post();
      return table;
    });
    ASSERT_EQ(other.Report(), "");
    EXPECT_EQ(ncm_->FieldByName("PercAproxTribMun").AsFloat(), 8)
        << "browsing shows the record as read";
    ncm_->Edit();
    EXPECT_TRUE(ncm_->EditFoundChanges());
    EXPECT_EQ(ncm_->FieldByName("PercAproxTribMun").AsFloat(), 40);
    // A different field from the one changed elsewhere: the record must end with 50 and 40, which
    // shows that storing does not bring the old 8 back.
    ncm_->FieldByName("PercAproxTrib").SetAsFloat(50);
    ncm_->Post();
    ASSERT_TRUE(ncm_->FindKey(code));
    EXPECT_EQ(ncm_->FieldByName("PercAproxTrib").AsFloat(), 50);
    EXPECT_EQ(ncm_->FieldByName("PercAproxTribMun").AsFloat(), 40);
  }
}

TEST_F(SharingTest, StoreCancelAndCloseReleaseTheRecordLock) {
  // Four ways to end an edit. Next counts as one because moving off an edited record settles it
  // first.
  const std::pair<const char*, std::function<void(TTable&)>> releases[] = {
      {"post", [](TTable& t) { t.Post(); }},
      {"cancel", [](TTable& t) { t.Cancel(); }},
      {"close", [](TTable& t) { t.Close(); }},
      {"settle by next", [](TTable& t) { t.Next(); }},
  };
  for (const auto& [what, release] : releases) {
    SCOPED_TRACE(what);
    ncm_->Open();
    ASSERT_TRUE(ncm_->FindKey("01011000"));
    ncm_->Edit();
    ncm_->FieldByName("PercAproxTrib").SetAsFloat(3);
    // This other workstation is a temporary that ends with the statement. The second one, after
    // the release, takes the lock itself and must be gone before the next round edits the same
    // record.
    EXPECT_THAT(Other(false, "01011000")->Report(), HasSubstr("lock"));
    release(*ncm_);
    EXPECT_EQ(Other(false, "01011000")->Report(), "");
    // In the close case the table is closed already, so a second Close has to be harmless.
    ncm_->Close();
  }
}

TEST_F(SharingTest, RefusedStoreOfAnEditKeepsTheRecordLocked) {
  ncm_->Open();
  ASSERT_TRUE(ncm_->FindKey("01011000"));
  ncm_->Edit();
  ncm_->FieldByName("CodigoNCM").SetAsString("09000000");  // a key field: the engine refuses
  EXPECT_THROW(ncm_->Post(), tables::RefusedError);
  // After a refusal the edit goes on, so the lock must go on too: the record can still be
  // corrected or cancelled without another workstation getting in between.
  EXPECT_EQ(ncm_->State(), DataSetState::Edit);
  EXPECT_THAT(Other(false, "01011000")->Report(), HasSubstr("lock"));
  ncm_->Cancel();
  EXPECT_EQ(Other(false, "01011000")->Report(), "");
  EXPECT_EQ(ncm_->FieldByName("CodigoNCM").AsString(), "01011000");
}

TEST_F(SharingTest, SoleUseAndEmptyingNeedThatNobodyElseHasTheTable) {
  {
    auto other = Other(false);
    ASSERT_EQ(other->Report(), "");
    ncm_->SetExclusive(true);
    EXPECT_THROW(ncm_->Open(), tables::InUseError);
    EXPECT_FALSE(ncm_->Active());
    EXPECT_THROW(ncm_->EmptyTable(), tables::InUseError);
    EXPECT_THAT(ReadNcmRows(temp_.Path()), testing::SizeIs(2));
  }
  {
    auto other = Other(true);
    ASSERT_EQ(other->Report(), "");
    ncm_->SetExclusive(false);
    EXPECT_THROW(ncm_->Open(), tables::InUseError);
    // Refused with SetExclusive false as it was with true: emptying needs the table to itself
    // either way, and an opening elsewhere, shared or sole, is enough to stop it.
    EXPECT_THROW(ncm_->EmptyTable(), tables::InUseError);
  }
  // Once the other workstation has let go, both succeed; sole use then keeps others out.
  ncm_->EmptyTable();
  ncm_->SetExclusive(true);
  ncm_->Open();
  EXPECT_THAT(Other(false)->Report(), HasSubstr("CADNCM"));
  ncm_->First();
  EXPECT_TRUE(ncm_->Eof());
}

#ifndef _WIN32
// CADNCM.DB with one record, in a folder that a workstation which gave up root may read but not
// write.
void NcmInAFolderOthersMayRead(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  CreateTable(folder, "CADNCM.DB", demo::CadNcmSchema());
  AddNcmRows(folder, {{"01011000", 1, 2, 3, 4}});
  // Group and others may list and enter the folder but create nothing in it, so opening the table
  // there cannot depend on making a new file beside it.
  fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
}
#endif

// Root writes whatever the permissions say, so the workstation without write permission is a
// child process that gives up root first.
TEST(ReadOnlyFiles, TableWithoutWritePermissionOpensForReadingOnly) {
#ifdef _WIN32
  GTEST_SKIP() << "no root on Windows: TableOpen.FilesWithoutWritePermission... covers this";
#else
  if (::geteuid() != 0) GTEST_SKIP() << "TableOpen.FilesWithoutWritePermission... covers this";
  namespace fs = std::filesystem;
  TempFolder temp;
  NcmInAFolderOthersMayRead(temp.Path());
  for (const auto& entry : fs::directory_iterator(temp.Path())) {
    fs::permissions(entry.path(),
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  }
  OtherProcess reader([&]() -> std::shared_ptr<void> {
    // The group goes first: once the user is no longer root, changing the group would be refused.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) throw std::runtime_error("cannot leave root");
    std::shared_ptr<TTable> ncm = MakeCadNCM();
    ncm->SetDatabaseName(temp.Path().string());
    ncm->Open();
    if (!ncm->ReadOnly()) throw std::runtime_error("opened for writing");
    if (ncm->FieldByName("PercAproxTribMun").AsFloat() != 4) throw std::runtime_error("misread");
    for (const auto& modify : {std::function<void()>([&] { ncm->Insert(); }),
                               std::function<void()>([&] { ncm->Edit(); })}) {
      try {
        modify();
        // Not a TableError, so the handler below does not take it for the refusal; it leaves the
        // function and shows up in the report.
        throw std::runtime_error("modified");
      } catch (const TableError& e) {
        if (std::string(e.what()) != "tbCadNCM: Cannot modify a read-only dataset") throw;
      }
    }
    return ncm;
  });
  EXPECT_EQ(reader.Report(), "");
#endif
}

// A table that cannot be written says so, naming the file, when it is to be emptied or written,
// instead of failing on a lock; sole use of it still opens it for reading.
TEST(ReadOnlyFiles, TableThatCannotBeWrittenIsRefusedByName) {
#ifdef _WIN32
  GTEST_SKIP()
      << "written for POSIX permissions and a workstation that gives up root; Windows has neither";
#else
  namespace fs = std::filesystem;
  struct Case {
    const char* readOnly;  // the file without write permission; "" for all of them
    const char* reason;
  };
  for (const Case& c :
       {Case{"", "CADNCM.DB cannot be opened for writing: Permission denied"},
        Case{"CADNCM.PX", "CADNCM.PX cannot be opened for writing: Permission denied"}}) {
    SCOPED_TRACE(c.reason);
    TempFolder temp;
    NcmInAFolderOthersMayRead(temp.Path());
    for (const auto& entry : fs::directory_iterator(temp.Path())) {
      // An empty name selects the whole folder. Otherwise the other files become writable for
      // everyone, since a child that gave up root is not their owner, and the named file must be
      // the only obstacle.
      const bool readOnly = *c.readOnly == 0 || entry.path().filename() == c.readOnly;
      fs::permissions(
          entry.path(),
          readOnly ? fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read
                   : fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                         fs::perms::group_write | fs::perms::others_read | fs::perms::others_write);
    }
    const std::string db = (temp.Path() / "CADNCM.DB").string();
    // Root writes whatever the permissions say: the workstation gives up root first.
    OtherProcess workstation([&]() -> std::shared_ptr<void> {
      // Needed only when run by root; an ordinary user is already bound by the permissions, so
      // this test is not skipped for lack of root.
      if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
        throw std::runtime_error("cannot leave root");
      }
      std::shared_ptr<TTable> ncm = MakeCadNCM();
      ncm->SetDatabaseName(temp.Path().string());
      // Returns only when run throws exactly this message. The throw for a missing refusal stands
      // after the try, where the handler cannot swallow it.
      auto expect = [](const std::function<void()>& run, const std::string& message) {
        try {
          run();
        } catch (const std::exception& e) {
          if (e.what() != message) throw std::runtime_error(std::string("raised: ") + e.what());
          return;
        }
        throw std::runtime_error("not refused: " + message);
      };
      // The message names the DB file by its full path even when the reason is CADNCM.PX, and
      // unlike the one from CheckWritable it has no "tbCadNCM: " in front.
      expect([&] { ncm->EmptyTable(); },
             db + ": the table is read-only and cannot be emptied (" + c.reason + ")");
      expect(
          [&] { ncm->CheckWritable(); },
          "tbCadNCM: " + db + ": the table is read-only and cannot be written (" + c.reason + ")");
      ncm->SetExclusive(true);
      ncm->Open();
      if (!ncm->ReadOnly()) throw std::runtime_error("opened for writing");
      expect(
          [&] { ncm->CheckWritable(); },
          "tbCadNCM: " + db + ": the table is read-only and cannot be written (" + c.reason + ")");
      if (ncm->FieldByName("PercAproxTribMun").AsFloat() != 4) throw std::runtime_error("misread");
      return ncm;
    });
    EXPECT_EQ(workstation.Report(), "");
  }
#endif
}

}  // namespace
}  // namespace tables
