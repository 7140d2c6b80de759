#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <thread>

#include "fault_injection.h"
#include "paradox/blocks.h"
#include "paradox/check.h"
#include "paradox/errors.h"
#include "paradox/family.h"
#include "paradox/os_file.h"
#include "paradox/table.h"
#include "support/child_process.h"
#include "support/other_process.h"
#include "write_support.h"

namespace paradox {
namespace {

using pelmarin_testing::CopyFiles;
using pelmarin_testing::OtherProcess;
using pelmarin_testing::TempFolder;
using testing::CopyFamily;
using testing::ExpectSound;
using testing::FolderBytes;
using testing::NewArea;
using testing::Sorted;
#ifndef _WIN32
using pelmarin_testing::ChildProcess;
using pelmarin_testing::RunInChild;
#endif

constexpr const char* kName = "AREACODES.DB";
constexpr const char* kTown = "Batch town";  // the town of the records a batch stores

// Stores and rewrites mixed, as a refill followed by a walk would do them: each step is one call.
std::vector<std::function<void(Table&)>> MixedSteps() {
  auto rewrite = [](int nth) {
    return [nth](Table& table) {
      auto cursor = table.OpenCursor("");
      ASSERT_TRUE(cursor->First());
      for (int i = 0; i < nth; ++i) ASSERT_TRUE(cursor->Next());
      RecordBytes after = cursor->Record();
      table.Set(after, 2, "Rewritten " + std::to_string(nth));
      table.Rewrite(cursor->Record(), after);
    };
  };
  auto insert = [](int n) { return [n](Table& table) { table.Insert(NewArea(table, n, kTown)); }; };
  return {insert(1), insert(2), rewrite(0), insert(3), rewrite(5), insert(4)};
}

class BatchTest : public ::testing::Test {
 protected:
  void SetUp() override { CopyFamily("paradoxdriver_v7", "AREACODES", folder_.Path()); }
  const std::filesystem::path& folder() { return folder_.Path(); }

 private:
  TempFolder folder_;
};

TEST_F(BatchTest, LeavesTheFilesByteForByteAsSingleCallsDo) {
  TempFolder single;
  CopyFiles(folder(), single.Path());
  std::vector<RecordBytes> walked[2];  // in stored order, as each way read them
  for (const bool batched : {false, true}) {
    const auto& where = batched ? folder() : single.Path();
    auto table = Table::Open(where, kName, Access::Write);
    std::unique_ptr<Batch> batch;
    if (batched) batch = table->StartBatch();
    for (const auto& step : MixedSteps()) step(*table);
    // Everything in the index's order, read back through the memory the batch keeps.
    auto cursor = table->OpenCursor(table->Info().indexes[0].name);
    int n = 0;
    for (bool more = cursor->First(); more; more = cursor->Next()) {
      RecordBytes after = cursor->Record();
      table->Set(after, 2, "Walked " + std::to_string(n++));
      table->Rewrite(cursor->Record(), after);
    }
    EXPECT_EQ(n, 374);
    // And in stored order, block after block, each record read after the last one's rewrite.
    auto stored = table->OpenCursor("");
    for (bool more = stored->First(); more; more = stored->Next()) {
      walked[batched].push_back(stored->Record());
      RecordBytes after = stored->Record();
      table->Set(after, 2, "Stored " + std::to_string(walked[batched].size()));
      table->Rewrite(stored->Record(), after);
    }
    EXPECT_EQ(walked[batched].size(), 374u);
  }
  EXPECT_EQ(walked[1], walked[0]);
  EXPECT_EQ(FolderBytes(folder()), FolderBytes(single.Path()));
  ExpectSound(folder(), kName);
}

// A write that fails while a batch writes its slice (a full disk, a lost share): the failure is
// reported, by Finish or, when the batch simply ended, by the next call on the table. The slice's
// changes are then in the table all or none: none when the log's own write failed, all once the
// next writer has completed the log. The table checks sound at every point.
struct FailingSlice {
  int writesBefore;  // 0: the log's write fails; 1, 2: the log is written, then a block's write
                     // fails
  bool finished;     // reported by Finish, or by the next call after the batch ended
};

class FailingSliceTest : public BatchTest, public ::testing::WithParamInterface<FailingSlice> {};

TEST_P(FailingSliceTest, IsReportedAndLeavesTheSliceWholeOrNotAtAll) {
  const auto before = Sorted(testing::OurRecords(folder(), kName));
  auto table = Table::Open(folder(), kName, Access::Write);
  auto batch = table->StartBatch();
  table->Insert(NewArea(*table, 1, kTown));
  {
    auto cursor = table->OpenCursor("");
    ASSERT_TRUE(cursor->First());
    RecordBytes after = cursor->Record();
    table->Set(after, 2, "Rewritten");
    table->Rewrite(cursor->Record(), after);
  }
  table->Insert(NewArea(*table, 2, kTown));
  InjectWriteFault(GetParam().writesBefore, WriteFault::Throw);
  if (GetParam().finished) {
    EXPECT_THROW(batch->Finish(), FileError);
    batch.reset();
  } else {
    batch.reset();
    ClearWriteFault();
    EXPECT_THROW(table->Insert(NewArea(*table, 3, kTown)), FileError);
  }
  ClearWriteFault();
  for (const auto& problem : CheckTable(folder(), kName)) ADD_FAILURE() << problem;
  const auto found = Sorted(testing::OurRecords(folder(), kName));
  if (GetParam().writesBefore == 0) {
    EXPECT_EQ(found, before);
  } else {
    EXPECT_EQ(found.size(), before.size() + 2);
  }
  // The failure was reported once: the table goes on, and the next store completes any log.
  table->Insert(NewArea(*table, 4, kTown));
  table.reset();
  EXPECT_EQ(Sorted(testing::OurRecords(folder(), kName)).size(), found.size() + 1);
  ExpectSound(folder(), kName);
}

INSTANTIATE_TEST_SUITE_P(FailingWrite, FailingSliceTest,
                         ::testing::Values(FailingSlice{0, true}, FailingSlice{1, true},
                                           FailingSlice{2, true}, FailingSlice{0, false},
                                           FailingSlice{2, false}));

// A batch writer killed before each of its writes in turn (or in the middle of it), until it
// completes. The batch's first slice ends after three steps, its second with the batch: at every
// kill the table holds the steps of the slices written, and of the slice being written all or
// none, reads alike in every order and passes the check; the next writer carries on from there.
// Every slice's changes are kept in memory until the slice ends, so a step that returned may be
// lost with its slice; the steps are ones the next run makes again.
class KilledBatchTest : public BatchTest, public ::testing::WithParamInterface<WriteFault> {};

TEST_P(KilledBatchTest, LeavesEachSliceWholeOrNotAtAll) {
#ifdef _WIN32
  GTEST_SKIP()
      << "needs fork (a child process that starts from this test's state), which Windows lacks";
#else
  TempFolder pristine;
  CopyFiles(folder(), pristine.Path());
  const auto steps = MixedSteps();
  const std::size_t sliceEnd = 3;  // the steps of the first slice
  auto run = [&](Table& table, Batch& batch, const std::function<void(std::size_t)>& after) {
    for (std::size_t i = 0; i < steps.size(); ++i) {
      steps[i](table);
      after(i + 1);
      if (i + 1 == sliceEnd) batch.Finish();
    }
  };
  // The table after each number of steps, from a run that is not killed.
  std::vector<std::vector<std::string>> states{Sorted(testing::OurRecords(folder(), kName))};
  {
    auto table = Table::Open(folder(), kName, Access::Write);
    auto batch = table->StartBatch();
    run(*table, *batch, [&](std::size_t) {
      auto cursor = table->OpenCursor("");
      std::vector<std::string> records;
      for (bool more = cursor->First(); more; more = cursor->Next()) {
        records.emplace_back(cursor->Record().begin(), cursor->Record().end());
      }
      states.push_back(Sorted(records));
    });
  }

  int completedAt = -1;
  for (int writes = 0; writes < 200 && completedAt < 0; ++writes) {
    SCOPED_TRACE("killed before write " + std::to_string(writes));
    CopyFiles(pristine.Path(), folder());
    int progress[2];
    ASSERT_EQ(::pipe(progress), 0);
    const int code = RunInChild([&] {
      ::close(progress[0]);
      InjectWriteFault(writes, GetParam());
      auto table = Table::Open(folder(), kName, Access::Write);
      auto batch = table->StartBatch();
      run(*table, *batch, [&](std::size_t) { (void)!::write(progress[1], "+", 1); });
      batch->Finish();
    });
    ::close(progress[1]);
    char marks[64];
    const auto done =
        static_cast<std::size_t>(std::max<ssize_t>(0, ::read(progress[0], marks, sizeof marks)));
    ::close(progress[0]);
    ASSERT_NE(code, ChildProcess::kKilled);
    ASSERT_NE(code, ChildProcess::kThrew);
    if (code == 0) completedAt = writes;

    for (const auto& problem : CheckTable(folder(), kName)) ADD_FAILURE() << problem;
    const auto found = Sorted(testing::OurRecords(folder(), kName));
    const auto indexes = Table::Open(folder(), kName, Access::Read)->Info().indexes;
    for (const auto& index : indexes) {
      EXPECT_EQ(Sorted(testing::OurRecords(folder(), kName, index.name)), found) << index.name;
    }
    // Killed while the slice that `done` steps reached was being written, or before.
    const std::size_t written = done > sliceEnd ? sliceEnd : 0;
    const std::size_t writing = done == 0 ? 0 : done <= sliceEnd ? sliceEnd : steps.size();
    EXPECT_TRUE(found == states[written] || found == states[writing])
        << done << " steps had returned";

    auto table = Table::Open(folder(), kName, Access::Write);
    table->Insert(NewArea(*table, 9, kTown));
    table.reset();
    ExpectSound(folder(), kName);
  }
  ASSERT_GT(completedAt, 0);
#endif
}

INSTANTIATE_TEST_SUITE_P(Kill, KilledBatchTest,
                         ::testing::Values(WriteFault::Exit, WriteFault::Tear),
                         [](const auto& fault) {
                           return fault.param == WriteFault::Exit ? "BeforeAWrite" : "InsideAWrite";
                         });

// The first and second records of the table, as a cursor reads them.
std::pair<RecordBytes, RecordBytes> FirstTwo(Table& table) {
  auto cursor = table.OpenCursor("");
  EXPECT_TRUE(cursor->First());
  RecordBytes first = cursor->Record();
  EXPECT_TRUE(cursor->Next());
  return {first, cursor->Record()};
}

void RewriteTown(Table& table, const RecordBytes& record, const std::string& town) {
  RecordBytes after = record;
  table.Set(after, 2, town);
  table.Rewrite(record, after);
}

// A slice that grows the table by several blocks, whose write-out fails: at the log's own write
// (nothing reaches the disk), or half-way, after the log and the .DB's blocks are written, at the
// primary index's first write. The slice is dropped from memory whole and never written again
// behind its own log; the table's next change, a rewrite on the same open table (which reads no
// header of its own accord), completes a log that lies on disk, reads the headers afresh, and
// lands on the right record.
struct HalfWrittenSlice {
  const char* failingFile;  // the file whose next write fails
  bool logWritten;
};

class HalfWrittenSliceTest : public BatchTest,
                             public ::testing::WithParamInterface<HalfWrittenSlice> {};

TEST_P(HalfWrittenSliceTest, IsDroppedAndTheNextChangeCompletesIt) {
  const auto before = Sorted(testing::OurRecords(folder(), kName));
  constexpr int kStored = 60;  // into the first block, which splits again and again
  auto table = Table::Open(folder(), kName, Access::Write);
  const RecordBytes second = FirstTwo(*table).second;
  auto batch = table->StartBatch();
  for (int n = 1; n <= kStored; ++n) table->Insert(NewArea(*table, n, kTown));
  InjectWriteFault(0, WriteFault::Throw, GetParam().failingFile);
  EXPECT_THROW(batch->Finish(), FileError);
  ClearWriteFault();
  batch.reset();
  // Not on the disk, even where its log is: nothing may count the slice's stores as written, or a
  // walk would log them "OK".
  EXPECT_EQ(table->Changes().made, static_cast<std::uint64_t>(kStored));
  EXPECT_EQ(table->Changes().onDisk, 0u);
  const std::size_t stored = GetParam().logWritten ? kStored : 0;
  // Meanwhile a reader sees the slice whole (through its log) or not at all.
  EXPECT_EQ(testing::OurRecords(folder(), kName).size(), before.size() + stored);

  RewriteTown(*table, second, "Rewritten after the failure");
  table.reset();
  ExpectSound(folder(), kName);
  const auto found = testing::OurRecords(folder(), kName);
  ASSERT_EQ(found.size(), before.size() + stored);
  auto reader = Table::Open(folder(), kName, Access::Read);
  auto cursor = reader->OpenCursor("");
  ASSERT_TRUE(cursor->Seek(second, 1));
  EXPECT_EQ(reader->Get(cursor->Record(), 2), Value(std::string("Rewritten after the failure")));
  for (const auto& index : reader->Info().indexes) {
    EXPECT_EQ(Sorted(testing::OurRecords(folder(), kName, index.name)), Sorted(found))
        << index.name;
  }
}

INSTANTIATE_TEST_SUITE_P(FailingWrite, HalfWrittenSliceTest,
                         ::testing::Values(HalfWrittenSlice{".DB", false},
                                           HalfWrittenSlice{".PX", true}),
                         [](const auto& c) {
                           return c.param.logWritten ? "AfterItsLog" : "AtItsLog";
                         });

// A store made in the batch's memory only in part (a block it changes must be read from the
// disk, and the read fails) would leave the memory holding half a store: the whole slice is
// dropped, the change kept before it included, and nothing of it ever reaches the disk.
TEST_F(BatchTest, AReadFailureWhileAStoreIsKeptDropsTheSlice) {
  const auto bytesBefore = FolderBytes(folder());
  {
    auto family = OpenFamily(folder(), kName, Access::Write);
    family->batch.Begin();
    ASSERT_TRUE(family->batch.HoldForWrite());
    const Header& db = family->dbHeader;
    ASSERT_GT(db.fileBlocks, 1);
    const std::vector<std::uint8_t> changed(4, 0xEE);
    auto storeInto = [&](std::uint16_t block) {
      family->batch.KeepChange(
          [&] { family->db->WriteAt(db.BlockOffset(block) + kBlockHeaderSize, changed); });
    };
    // Kept: the last block is read into the memory (and no block before it).
    storeInto(db.fileBlocks);
    ASSERT_TRUE(family->batch.HasDeferred());
    // The first block is not in the memory: copying this store in reads it, and the read fails.
    InjectReadFault(0);
    EXPECT_THROW(storeInto(1), FileError);
    ClearReadFault();
    EXPECT_FALSE(family->batch.HasDeferred());
    EXPECT_TRUE(family->batch.HeadersStale());
    family->batch.End();
  }
  EXPECT_TRUE(FolderBytes(folder()) == bytesBefore) << "the dropped slice reached the disk";
  auto table = Table::Open(folder(), kName, Access::Write);
  table->Insert(NewArea(*table, 1, kTown));
  table.reset();
  ExpectSound(folder(), kName);
}

// A power cut keeps, of what a file was told since its last sync, any part. For every point of
// `operations` and two such parts (the unsynced writes of the .DB alone, or of every other file
// alone), the files are rebuilt from `before`, handed to the next writer, and must then hold the
// change whole (through its log) or not at all, and be sound.
void ExpectEveryPowerCutWholeOrAbsent(
    const std::map<std::string, std::string>& before, const std::vector<DiskOperation>& operations,
    const std::function<void(const std::filesystem::path&)>& expectWholeOrAbsent) {
  ASSERT_FALSE(operations.empty());
  for (std::size_t cut = 0; cut <= operations.size(); ++cut) {
    for (const bool dbKeepsUnsynced : {false, true}) {
      SCOPED_TRACE("power cut after " + std::to_string(cut) + " of " +
                   std::to_string(operations.size()) + " operations; unsynced writes kept by " +
                   (dbKeepsUnsynced ? "the .DB" : "the other files"));
      auto disk = before;
      for (std::size_t i = 0; i < cut; ++i) {
        const DiskOperation& op = operations[i];
        if (op.kind == DiskOperation::Kind::Sync) continue;
        const bool synced = std::any_of(
            operations.begin() + static_cast<std::ptrdiff_t>(i) + 1,
            operations.begin() + static_cast<std::ptrdiff_t>(cut), [&](const DiskOperation& later) {
              return later.kind == DiskOperation::Kind::Sync && later.file == op.file;
            });
        const bool isDb = op.file.extension() == ".DB";
        if (!synced && isDb != dbKeepsUnsynced) continue;
        std::string& bytes = disk[op.file.filename().string()];
        if (op.kind == DiskOperation::Kind::Truncate) {
          bytes.resize(static_cast<std::size_t>(op.offset));
          continue;
        }
        if (bytes.size() < op.offset + op.bytes.size())
          bytes.resize(static_cast<std::size_t>(op.offset + op.bytes.size()));
        std::copy(op.bytes.begin(), op.bytes.end(),
                  bytes.begin() + static_cast<std::ptrdiff_t>(op.offset));
      }
      TempFolder after;
      for (const auto& [name, bytes] : disk)
        std::ofstream(after.Path() / name, std::ios::binary) << bytes;
      // The next writer completes a log it finds, or cuts off one that no longer fits.
      ASSERT_NO_THROW(Table::Open(after.Path(), kName, Access::Write));
      ExpectSound(after.Path(), kName);
      expectWholeOrAbsent(after.Path());
    }
  }
}

// The table holds the records of before, or those and `stored` more.
std::function<void(const std::filesystem::path&)> RecordsBeforeOrAfter(std::size_t records,
                                                                       int stored) {
  return [=](const std::filesystem::path& folder) {
    const std::size_t found = testing::OurRecords(folder, kName).size();
    EXPECT_TRUE(found == records || found == records + static_cast<std::size_t>(stored))
        << found << " records";
  };
}

constexpr int kPowerCutStores =
    60;  // splits blocks: the .DB, the .PX and the index files all change

// One batch of kPowerCutStores stores, its write-out made to fail after `writesBeforeFailing`
// writes of the .DB when given (the batch's failure is then expected).
void StoreOneSlice(const std::filesystem::path& folder,
                   std::optional<int> writesBeforeFailing = std::nullopt) {
  auto table = Table::Open(folder, kName, Access::Write);
  auto batch = table->StartBatch();
  for (int n = 1; n <= kPowerCutStores; ++n) table->Insert(NewArea(*table, n, kTown));
  if (!writesBeforeFailing) {
    batch->Finish();
    return;
  }
  InjectWriteFault(*writesBeforeFailing, WriteFault::Throw, ".DB");
  EXPECT_THROW(batch->Finish(), FileError);
  ClearWriteFault();
}

// The slice's log is made to reach the disk before any block it covers changes, and every block
// before the log is cut.
// A slice written out early, inside a rewrite, because its changed pages fill the memory: when
// that write fails, its rewrites are dropped, and the batch's end, with nothing left to write,
// must not count them as on the disk (a walk logs "OK" by that count).
TEST_F(BatchTest, AFailedEarlyWriteOutNeverCountsItsRewritesAsOnTheDisk) {
  struct SmallMemory {
    SmallMemory() { SetBatchDbMemory(std::size_t{16} << 10); }
    ~SmallMemory() { SetBatchDbMemory(kBatchDbMemory); }
  } smallMemory;
  auto table = Table::Open(folder(), kName, Access::Write);
  {
    auto grow = table->StartBatch();
    for (int n = 1; n <= 3000; ++n) table->Insert(NewArea(*table, n, "Grown"));
    grow->Finish();
  }
  const ChangeCounts grown = table->Changes();
  ASSERT_EQ(grown.onDisk, grown.made);
  {
    auto batch = table->StartBatch();
    auto cursor = table->OpenCursor("");
    InjectWriteFault(0, WriteFault::Throw, ".DB");
    EXPECT_THROW(
        {
          for (bool more = cursor->First(); more; more = cursor->Next()) {
            RecordBytes after = cursor->Record();
            table->Set(after, 2, std::string(kTown));
            table->Rewrite(cursor->Record(), after);
          }
        },
        FileError);
    ClearWriteFault();
  }
  EXPECT_GT(table->Changes().made, grown.made);
  EXPECT_EQ(table->Changes().onDisk, grown.onDisk);
  table.reset();
  const auto rows = testing::OurRecords(folder(), kName);
  EXPECT_EQ(std::count_if(rows.begin(), rows.end(),
                          [](const auto& row) { return row.find(kTown) != std::string::npos; }),
            0);
  ExpectSound(folder(), kName);
}

TEST_F(BatchTest, APowerCutAnywhereInASliceLeavesItWholeOrAbsent) {
  const auto before = FolderBytes(folder());
  const std::size_t records = testing::OurRecords(folder(), kName).size();
  StartRecordingDisk();
  StoreOneSlice(folder());
  ExpectEveryPowerCutWholeOrAbsent(before, StopRecordingDisk(),
                                   RecordsBeforeOrAfter(records, kPowerCutStores));
}

// The update's walk rewrites every record as it is stored, so that a slice's changed blocks are one
// run in file order, written in large writes: a power cut anywhere in them leaves every rewrite of
// the slice or none.
TEST_F(BatchTest, APowerCutWhileRewritesInStoredOrderAreWrittenLeavesThemWholeOrAbsent) {
  const auto before = FolderBytes(folder());
  const std::size_t records = testing::OurRecords(folder(), kName).size();
  StartRecordingDisk();
  {
    auto table = Table::Open(folder(), kName, Access::Write);
    auto batch = table->StartBatch();
    auto cursor = table->OpenCursor("");
    for (bool more = cursor->First(); more; more = cursor->Next()) {
      RecordBytes after = cursor->Record();
      table->Set(after, 2, std::string(kTown));
      table->Rewrite(cursor->Record(), after);
    }
    EXPECT_EQ(table->Changes().onDisk, 0u) << "kept until the slice is written";
    batch->Finish();
    EXPECT_EQ(table->Changes().made, records);
    EXPECT_EQ(table->Changes().onDisk, records);
  }
  ExpectEveryPowerCutWholeOrAbsent(
      before, StopRecordingDisk(), [&](const std::filesystem::path& folder) {
        const auto rows = testing::OurRecords(folder, kName);
        const auto rewritten = std::count_if(rows.begin(), rows.end(), [](const auto& row) {
          return row.find(kTown) != std::string::npos;
        });
        EXPECT_TRUE(rewritten == 0 || static_cast<std::size_t>(rewritten) == records)
            << rewritten << " rewritten";
      });
}

// An emptying and the refill after it, as one change (Table::StartOneChange): nothing reaches the
// files until Finish, which leaves them byte for byte as an emptying followed by a batch of the
// same stores does. Refilled with fewer records than the table held and with more, so that every
// file both shrinks and grows past its old end within the change.
class OneChangeTest : public BatchTest, public ::testing::WithParamInterface<int> {};

void EmptyAndRefill(Table& table, int records) {
  table.EmptyRecords();
  for (int n = 1; n <= records; ++n) table.Insert(NewArea(table, n, kTown));
}

TEST_P(OneChangeTest, ReachesTheFilesAtItsEndAsAnEmptyingAndABatchDo) {
  TempFolder apart;
  CopyFiles(folder(), apart.Path());
  const auto before = FolderBytes(folder());
  {
    auto table = Table::Open(folder(), kName, Access::Write);
    auto change = table->StartOneChange();
    EmptyAndRefill(*table, GetParam());
    EXPECT_EQ(FolderBytes(folder()), before) << "written before the change ended";
    EXPECT_FALSE(table->OneChangeWriteBegan());
    change->Finish();
    EXPECT_TRUE(table->OneChangeWriteBegan());
  }
  Table::Empty(apart.Path(), kName);
  {
    auto table = Table::Open(apart.Path(), kName, Access::Write);
    auto batch = table->StartBatch();
    for (int n = 1; n <= GetParam(); ++n) table->Insert(NewArea(*table, n, kTown));
    batch->Finish();
  }
  EXPECT_EQ(FolderBytes(folder()), FolderBytes(apart.Path()));
  EXPECT_EQ(testing::OurRecords(folder(), kName).size(), static_cast<std::size_t>(GetParam()));
  ExpectSound(folder(), kName);
#ifdef PELMARIN_HAVE_PXLIB
  EXPECT_EQ(testing::PxlibRecords(folder() / kName).size(), static_cast<std::size_t>(GetParam()));
#endif
}

// Left without Finish (a failure part-way through the refill), nothing of it reaches the files, and
// the table, open still, stores on into what the disk holds.
TEST_P(OneChangeTest, EndedWithoutFinishLeavesTheOldTable) {
  const auto before = FolderBytes(folder());
  const std::size_t records = testing::OurRecords(folder(), kName).size();
  {
    auto table = Table::Open(folder(), kName, Access::Write);
    {
      auto change = table->StartOneChange();
      EmptyAndRefill(*table, GetParam());
    }
    EXPECT_EQ(FolderBytes(folder()), before);
    // What the update goes by to leave the old table alone instead of putting it back.
    EXPECT_FALSE(table->OneChangeWriteBegan());
    table->Insert(NewArea(*table, 1, kTown));
  }
  EXPECT_EQ(testing::OurRecords(folder(), kName).size(), records + 1);
  ExpectSound(folder(), kName);
}

// A power cut anywhere in the change's write-out: the next writer finds the old table or the new
// one whole.
TEST_P(OneChangeTest, APowerCutAnywhereLeavesTheOldTableOrTheNew) {
  const auto before = FolderBytes(folder());
  const std::size_t records = testing::OurRecords(folder(), kName).size();
  StartRecordingDisk();
  {
    auto table = Table::Open(folder(), kName, Access::Write);
    auto change = table->StartOneChange();
    EmptyAndRefill(*table, GetParam());
    change->Finish();
  }
  const auto refilled = static_cast<std::size_t>(GetParam());
  ExpectEveryPowerCutWholeOrAbsent(
      before, StopRecordingDisk(), [&](const std::filesystem::path& folder) {
        const std::size_t found = testing::OurRecords(folder, kName).size();
        EXPECT_TRUE(found == records || found == refilled) << found << " records";
      });
}

INSTANTIATE_TEST_SUITE_P(Refills, OneChangeTest, ::testing::Values(100, 600));

// A slice ends by what it moves and works, not by the time its reads take: the same rewrites make
// the same flushes and writes whether every read is quick or waits as on a slow share.
TEST_F(BatchTest, SlowReadsMakeNoMoreSlices) {
  const auto rewriteFirstRecords = [&](std::chrono::milliseconds readDelay) {
    TempFolder scratch;
    CopyFamily("paradoxdriver_v7", "AREACODES", scratch.Path());
    auto table = Table::Open(scratch.Path(), kName, Access::Write);
    StartRecordingDisk();
    SetReadDelay(readDelay);
    const auto start = std::chrono::steady_clock::now();
    {
      auto batch = table->StartBatch();
      auto cursor = table->OpenCursor("");
      int rewrites = 0;
      for (bool more = cursor->First(); more && rewrites < 5; more = cursor->Next(), ++rewrites) {
        RecordBytes after = cursor->Record();
        table->Set(after, 2, std::string(kTown));
        table->Rewrite(cursor->Record(), after);
      }
      batch->Finish();
    }
    const auto took = std::chrono::steady_clock::now() - start;
    SetReadDelay({});
    std::map<DiskOperation::Kind, int> counts;
    for (const DiskOperation& operation : StopRecordingDisk()) ++counts[operation.kind];
    return std::pair(counts, took);
  };
  const auto [quick, quickTime] = rewriteFirstRecords({});
  const auto [slow, slowTime] = rewriteFirstRecords(std::chrono::milliseconds(600));
  EXPECT_GT(slowTime, kHoldSlice) << "a read should outlast a slice's work";
  EXPECT_EQ(slow, quick);
  EXPECT_EQ(quick.at(DiskOperation::Kind::Truncate), 1) << "one slice, one cut of its log";
}

// A writer that died with its log written but not yet flushed leaves it to the next writer, which
// must flush it before it writes anything the log covers: the log's own write is the first of the
// operations, and nothing flushed it.
TEST_F(BatchTest, APowerCutWhileALeftoverLogIsCompletedLeavesItWholeOrAbsent) {
  const auto before = FolderBytes(folder());
  const std::size_t records = testing::OurRecords(folder(), kName).size();
  StartRecordingDisk();
  StoreOneSlice(folder(), 1);  // the log is written, the first block is not
  std::vector<DiskOperation> operations;
  for (DiskOperation& op : StopRecordingDisk()) {
    if (op.kind != DiskOperation::Kind::Sync) operations.push_back(std::move(op));
  }
  ASSERT_EQ(operations.size(), 1u) << "the dead writer's log";
  StartRecordingDisk();
  Table::Open(folder(), kName, Access::Write);
  for (DiskOperation& op : StopRecordingDisk()) operations.push_back(std::move(op));
  ExpectEveryPowerCutWholeOrAbsent(before, operations,
                                   RecordsBeforeOrAfter(records, kPowerCutStores));
}

// A record that another process locked before the batch began stays locked for the batch, whose
// writes leave it alone while other records are rewritten.
TEST_F(BatchTest, RecordLocksTakenElsewhereStandWithinABatch) {
  std::unique_ptr<Table> theirs;
  std::unique_ptr<RecordLock> theirLock;
  auto table = Table::Open(folder(), kName, Access::Write);
  const auto [first, second] = FirstTwo(*table);
  OtherProcess other([&] {
    theirs = Table::Open(folder(), kName, Access::Write);
    theirLock = theirs->LockRecord(first);
  });
  ASSERT_TRUE(other.held());
  auto batch = table->StartBatch();
  RewriteTown(*table, second, "Batch writes first");
  EXPECT_THROW(table->LockRecord(first), RecordLockedError);
  EXPECT_THROW(RewriteTown(*table, first, "Overwrites their edit"), RecordLockedError);
  auto lock = table->LockRecord(second);
  EXPECT_NO_THROW(RewriteTown(*table, second, "Batch writes again"));
}

// A batch that holds the table exclusively keeps its record locks in memory; when it gives the
// table up they are taken for real, so another process cannot edit a record still being edited.
TEST_F(BatchTest, RecordLocksOfABatchHoldOnceItGivesTheTableUp) {
  auto table = Table::Open(folder(), kName, Access::Write);
  const auto [first, second] = FirstTwo(*table);
  auto lockOf = [&](const RecordBytes& record) {
    return [&, record] {
      auto theirs = Table::Open(folder(), kName, Access::Write);
      auto lock = theirs->LockRecord(record);
    };
  };
  auto batch = table->StartBatch();
  RewriteTown(*table, second, "Batch holds the table");
  auto lock = table->LockRecord(first);
  batch.reset();
  EXPECT_FALSE(OtherProcess(lockOf(first)).held());
  EXPECT_TRUE(OtherProcess(lockOf(second)).held());
  EXPECT_NO_THROW(RewriteTown(*table, first, "Our edit"));
  lock.reset();
  EXPECT_TRUE(OtherProcess(lockOf(first)).held());
}

// Another process, with the table already open, locks a record while a batch is rewriting: it
// gets its turn between two slices, and from then on the batch refuses to overwrite that record.
TEST_F(BatchTest, ARecordLockedBetweenSlicesIsRefusedToTheBatch) {
#ifdef _WIN32
  GTEST_SKIP()
      << "needs fork (a child process that starts from this test's state), which Windows lacks";
#else
  int signal[2];
  ASSERT_EQ(::pipe(signal), 0);
  std::pair<RecordBytes, RecordBytes> records;
  {
    auto table = Table::Open(folder(), kName, Access::Write);
    records = FirstTwo(*table);
  }
  const auto& [first, second] = records;
  ChildProcess child([&] {
    ::close(signal[0]);
    auto table = Table::Open(folder(), kName, Access::Write);
    (void)!::write(signal[1], "o", 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    auto lock = table->LockRecord(first);
    (void)!::write(signal[1], "l", 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
  });
  ::close(signal[1]);
  char c = 0;
  ASSERT_EQ(::read(signal[0], &c, 1), 1);  // open, before the batch takes the table
  ::fcntl(signal[0], F_SETFL, O_NONBLOCK);
  auto table = Table::Open(folder(), kName, Access::Write);
  auto batch = table->StartBatch();
  bool theirs = false;
  int rewrites = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(2500);
  while (!theirs && std::chrono::steady_clock::now() < until) {
    RewriteTown(*table, second, "Busy " + std::to_string(rewrites++));
    theirs = ::read(signal[0], &c, 1) == 1;
  }
  ASSERT_TRUE(theirs) << "the other process never got the record lock";
  EXPECT_THROW(table->LockRecord(first), RecordLockedError);
  EXPECT_THROW(RewriteTown(*table, first, "Overwrites their edit"), RecordLockedError);
  batch.reset();
  child.Kill();
  ::close(signal[0]);
#endif
}

// Another process opens the table and stores into it while a batch keeps rewriting for longer than
// a store may wait: it gets its turn between the batch's slices, and the batch then reads its
// record.
TEST_F(BatchTest, AnotherProcessStoresWhileABatchRuns) {
#ifdef _WIN32
  GTEST_SKIP()
      << "needs fork (a child process that starts from this test's state), which Windows lacks";
#else
  ChildProcess child([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto table = Table::Open(folder(), kName, Access::Write);
    table->Insert(NewArea(*table, 7, kTown));
  });
  auto table = Table::Open(folder(), kName, Access::Write);
  auto batch = table->StartBatch();
  auto cursor = table->OpenCursor("");
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(3000);
  int rewrites = 0;
  while (std::chrono::steady_clock::now() < until) {
    if (!cursor->Next() && !cursor->First()) FAIL() << "empty table";
    RecordBytes after = cursor->Record();
    table->Set(after, 2, "Busy " + std::to_string(rewrites++));
    table->Rewrite(cursor->Record(), after);
  }
  EXPECT_EQ(child.Wait(), 0) << "the other process's store was refused";
  const RecordBytes theirs = NewArea(*table, 7, kTown);
  EXPECT_TRUE(cursor->Seek(theirs, 1));
  batch.reset();
  table.reset();
  ExpectSound(folder(), kName);
#endif
}

}  // namespace
}  // namespace paradox
