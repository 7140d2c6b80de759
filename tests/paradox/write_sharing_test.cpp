#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <iostream>

#include "paradox/check.h"
#include "paradox/errors.h"
#include "paradox/file.h"
#include "paradox/table.h"
#include "write_support.h"

namespace paradox {
namespace {

using testing::CopyFamily;
using testing::ExpectSound;
using testing::FolderBytes;
using testing::ScratchFolder;

// Another process that holds something on a table until told to go: `hold` runs in the child,
// which then reports back and waits.
class OtherProcess {
 public:
  explicit OtherProcess(const std::function<void()>& hold) {
    int ready[2], release[2];
    if (::pipe(ready) != 0 || ::pipe(release) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      char status = 'y';
      try {
        hold();
      } catch (...) {
        status = 'n';
      }
      (void)!::write(ready[1], &status, 1);
      char go;
      (void)!::read(release[0], &go, 1);
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_ = release[1];
    char status = 'n';
    (void)!::read(ready[0], &status, 1);
    ::close(ready[0]);
    held_ = status == 'y';
  }
  ~OtherProcess() {
    ::close(release_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  bool held() const { return held_; }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool held_ = false;
};

class SharingTest : public ::testing::Test {
 protected:
  void SetUp() override { CopyFamily("paradoxdriver_v7", "AREACODES", folder_.path()); }
  const std::filesystem::path& folder() { return folder_.path(); }
  static constexpr const char* kName = "AREACODES.DB";

 private:
  ScratchFolder folder_;
};

TEST_F(SharingTest, SoleUseAndEmptyingRefusedWhileAnotherProcessHasTheTableOpen) {
  const auto before = FolderBytes(folder());
  std::unique_ptr<Table> theirs;
  {
    OtherProcess other([&] { theirs = Table::Open(folder(), kName, Access::Write); });
    ASSERT_TRUE(other.held());
    EXPECT_THROW(Table::Open(folder(), kName, Access::Exclusive), TableInUseError);
    EXPECT_THROW(Table::Empty(folder(), kName), TableInUseError);
    EXPECT_NO_THROW(Table::Open(folder(), kName, Access::Read));  // sharing is fine
    EXPECT_EQ(FolderBytes(folder()), before);
  }
  EXPECT_NO_THROW(Table::Open(folder(), kName, Access::Exclusive));
}

TEST_F(SharingTest, NoOpenWhileAnotherProcessHasSoleUse) {
  std::unique_ptr<Table> theirs;
  OtherProcess other([&] { theirs = Table::Open(folder(), kName, Access::Exclusive); });
  ASSERT_TRUE(other.held());
  EXPECT_THROW(Table::Open(folder(), kName, Access::Read), TableInUseError);
  EXPECT_THROW(Table::Open(folder(), kName, Access::Write), TableInUseError);
}

TEST_F(SharingTest, RecordLockRefusedWhileAnotherProcessHoldsIt) {
  auto table = Table::Open(folder(), kName, Access::Write);
  auto cursor = table->OpenCursor("");
  ASSERT_TRUE(cursor->First());
  const RecordBytes first = cursor->Record();
  ASSERT_TRUE(cursor->Next());
  const RecordBytes second = cursor->Record();
  const auto before = FolderBytes(folder());
  {
    std::unique_ptr<Table> theirs;
    std::unique_ptr<RecordLock> lock;
    OtherProcess other([&] {
      theirs = Table::Open(folder(), kName, Access::Write);
      lock = theirs->LockRecord(first);
    });
    ASSERT_TRUE(other.held());
    EXPECT_THROW(table->LockRecord(first), RecordLockedError);
    RecordBytes changed = first;
    table->Set(changed, 2, std::string("changed"));
    EXPECT_THROW(table->Rewrite(first, changed), RecordLockedError);
    EXPECT_EQ(FolderBytes(folder()), before);
    EXPECT_NO_THROW(table->LockRecord(second));  // other records stay free
  }
  auto mine = table->LockRecord(first);
  RecordBytes changed = first;
  table->Set(changed, 2, std::string("changed"));
  EXPECT_NO_THROW(table->Rewrite(first, changed));  // our own lock does not stop us
}

TEST_F(SharingTest, TwoOpensInOneProcessConflictAsTwoProcessesWould) {
  auto shared = Table::Open(folder(), kName, Access::Write);
  EXPECT_THROW(Table::Open(folder(), kName, Access::Exclusive), TableInUseError);
  auto other = Table::Open(folder(), kName, Access::Write);
  auto cursor = shared->OpenCursor("");
  ASSERT_TRUE(cursor->First());
  auto lock = shared->LockRecord(cursor->Record());
  EXPECT_THROW(other->LockRecord(cursor->Record()), RecordLockedError);
}

RecordBytes NewArea(Table& table, int n) {
  RecordBytes r = table.BlankRecord();
  table.Set(r, 0, "0" + std::to_string(1000 + n));  // before every stored code: splits block 1
  table.Set(r, 1, std::string("ZZ"));
  table.Set(r, 2, std::string("Crash town"));
  return r;
}

TEST_F(SharingTest, AFailingWriteReportsTheFileAndTheFirstLeavesAllUntouched) {
  const auto before = FolderBytes(folder());
  auto table = Table::Open(folder(), kName, Access::Write);
  InjectWriteFault(0, WriteFault::Throw);
  EXPECT_THROW(table->Insert(NewArea(*table, 1)), FileError);
  ClearWriteFault();
  EXPECT_EQ(FolderBytes(folder()), before);
  table->Insert(NewArea(*table, 1));
  table.reset();
  ExpectSound(folder(), kName);
}

// A process killed after any number of writes of a store. The format has no journal, so between
// the write that puts the record into a block and the header write that counts it the table
// fails validation; every such moment must give a clear error, never garbage, and wherever the
// table opens every record stored before is there. The moments are counted and reported.
TEST_F(SharingTest, KilledMidStoreNeverLosesEarlierRecords) {
  ScratchFolder pristine;
  for (const auto& [name, bytes] : FolderBytes(folder())) {
    std::filesystem::copy_file(folder() / name, pristine.path() / name);
  }
  const auto stored = testing::OurRecords(folder(), kName);
  int completedAt = -1;
  std::vector<int> unreadable, unsound;
  for (int writes = 0; writes < 60 && completedAt < 0; ++writes) {
    for (const auto& entry : std::filesystem::directory_iterator(pristine.path())) {
      std::filesystem::copy_file(entry.path(), folder() / entry.path().filename(),
                                 std::filesystem::copy_options::overwrite_existing);
    }
    const pid_t child = ::fork();
    if (child == 0) {
      auto table = Table::Open(folder(), kName, Access::Write);
      const RecordBytes r = NewArea(*table, 1);
      InjectWriteFault(writes, WriteFault::Exit);
      table->Insert(r);
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 0) completedAt = writes;
    const bool sound = CheckTable(folder(), kName).empty();
    if (!sound) unsound.push_back(writes);
    if (writes == 0 || completedAt >= 0) {
      EXPECT_TRUE(sound) << "after " << writes << " writes";
    }
    std::vector<std::string> after;
    try {
      after = testing::OurRecords(folder(), kName);
    } catch (const FormatError&) {
      unreadable.push_back(writes);
      continue;
    }
    for (const auto& r : stored) {
      EXPECT_NE(std::find(after.begin(), after.end(), r), after.end()) << "after " << writes << " writes";
    }
    EXPECT_LE(after.size(), stored.size() + 1);
  }
  ASSERT_GT(completedAt, 0);
  auto list = [](const std::vector<int>& points) {
    std::string out;
    for (const int w : points) out += " " + std::to_string(w);
    return out;
  };
  std::cout << "a store of " << completedAt << " writes; killed after" << list(unreadable)
            << " writes the table does not open; after" << list(unsound) << " the check complains\n";
  EXPECT_LT(unreadable.size(), static_cast<std::size_t>(completedAt));
}

}  // namespace
}  // namespace paradox
