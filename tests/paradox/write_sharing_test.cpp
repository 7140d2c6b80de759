#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "fault_injection.h"
#include "paradox/check.h"
#include "paradox/errors.h"
#include "paradox/os_file.h"
#include "paradox/sharing.h"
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

class SharingTest : public ::testing::Test {
 protected:
  void SetUp() override { CopyFamily("paradoxdriver_v7", "AREACODES", folder_.Path()); }
  const std::filesystem::path& folder() { return folder_.Path(); }
  static constexpr const char* kName = "AREACODES.DB";

 private:
  TempFolder folder_;
};

TEST_F(SharingTest, SoleUseAndEmptyingRefusedWhileAnotherProcessHasTheTableOpen) {
  const auto before = FolderBytes(folder());
  {
    std::unique_ptr<Table> theirs;
    OtherProcess other([&] { theirs = Table::Open(folder(), kName, Access::Write); });
    ASSERT_TRUE(other.held());
    EXPECT_THROW(Table::Open(folder(), kName, Access::Exclusive), TableInUseError);
    EXPECT_THROW(Table::Empty(folder(), kName), TableInUseError);
    EXPECT_NO_THROW(Table::Open(folder(), kName, Access::Read));  // sharing is fine
    EXPECT_EQ(FolderBytes(folder()), before);
  }
  EXPECT_NO_THROW(Table::Open(folder(), kName, Access::Exclusive));
}

// A writer that holds only the write lock's region (no table lock, so sole use is granted) still
// keeps the table from being emptied: the refusal comes before anything goes, not at the next
// store into an emptied table.
TEST_F(SharingTest, EmptyingRefusedWhileAnotherProcessHoldsTheWriteRegion) {
  const auto before = FolderBytes(folder());
  for (const LockType held : {LockType::Shared, LockType::Exclusive}) {
    std::unique_ptr<File> theirs;
    OtherProcess other([&] {
      theirs = OpenFile(folder() / kName, OpenMode::ReadWrite);
      if (!theirs->TryLock(kWriteLockOffset, 1, held)) throw std::runtime_error("region busy");
    });
    ASSERT_TRUE(other.held()) << other.Report();
    try {
      Table::Empty(folder(), kName);
      ADD_FAILURE() << "emptied";
    } catch (const TableInUseError& e) {
#ifndef _WIN32  // there their open handle already refuses the share mode of sole use
      EXPECT_NE(std::string(e.what()).find("the table is being changed by another user"),
                std::string::npos)
          << e.what();
#endif
    }
    EXPECT_EQ(FolderBytes(folder()), before);
  }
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

TEST_F(SharingTest, NoOpenReadsWhileAnotherProcessIsMidStore) {
  std::unique_ptr<File> db;
  std::unique_ptr<WriteGuard> store;
  OtherProcess other([&] {
    db = OpenFile(folder() / kName, OpenMode::ReadWrite);
    store = std::make_unique<WriteGuard>(*db);
  });
  ASSERT_TRUE(other.held());
  EXPECT_THROW(Table::Open(folder(), kName, Access::Read), TableInUseError);
}

// Bytes beyond the blocks that end like a log but are not one (a log write torn by a power cut)
// are ignored by readers and writers alike.
TEST_F(SharingTest, ADamagedLogIsIgnored) {
  const auto before = testing::OurRecords(folder(), kName);
  {
    // Body of 16 bytes, then the trailer: where the body starts, its size, a checksum that does
    // not match it, the magic.
    std::uint64_t start = std::filesystem::file_size(folder() / kName);
    std::string bytes(16, '\x33');
    for (const std::uint64_t value :
         {start, std::uint64_t{16}, std::uint64_t{0x5555555555555555}}) {
      for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    }
    bytes += "PLMSTOR1";
    std::ofstream(folder() / kName, std::ios::binary | std::ios::app) << bytes;
  }
  for (const auto& problem : CheckTable(folder(), kName)) ADD_FAILURE() << problem;
  EXPECT_EQ(testing::OurRecords(folder(), kName), before);
  auto table = Table::Open(folder(), kName, Access::Write);
  table->Insert(NewArea(*table, 1));
  table.reset();
  ExpectSound(folder(), kName);
  EXPECT_EQ(testing::OurRecords(folder(), kName).size(), before.size() + 1);
}

// The records of every order the table has: the primary one and each secondary index's (unused
// where the tests that need it cannot run).
[[maybe_unused]] std::vector<std::vector<std::string>> EveryOrder(
    const std::filesystem::path& folder, const std::string& name) {
  std::vector<std::vector<std::string>> orders{testing::OurRecords(folder, name)};
  const auto indexes = Table::Open(folder, name, Access::Read)->Info().indexes;
  for (const auto& index : indexes) {
    orders.push_back(Sorted(testing::OurRecords(folder, name, index.name)));
  }
  return orders;
}

// A change made by a forked process that ends itself before its n-th write, for every n until
// the change completes. After each kill, the table must open, read the same records in every
// order, pass the check, and hold either the records of before or those of after, nothing in
// between; the next writer then completes or drops the change and leaves a sound table.
struct KilledChange {
  const char* what;
  std::function<void(const std::filesystem::path&)> change;
  bool emptied;  // the change empties the table (else it stores NewArea(1))
};

class KilledMidChangeTest : public SharingTest,
                            public ::testing::WithParamInterface<KilledChange> {};

TEST_P(KilledMidChangeTest, LeavesTheTableBeforeOrAfterAndTheNextWriterCompletesIt) {
#ifdef _WIN32
  GTEST_SKIP()
      << "needs fork (a child process that starts from this test's state), which Windows lacks";
#else
  TempFolder pristine;
  CopyFiles(folder(), pristine.Path());
  const auto before = Sorted(testing::OurRecords(folder(), kName));
  std::vector<std::string> after;
  if (!GetParam().emptied) {
    auto table = Table::Open(folder(), kName, Access::Read);
    const RecordBytes added = NewArea(*table, 1);
    after = before;
    after.emplace_back(added.begin(), added.end());
    after = Sorted(after);
  }
  int completedAt = -1;
  int seenAfter = 0;
  for (int writes = 0; writes < 60 && completedAt < 0; ++writes) {
    SCOPED_TRACE("killed before write " + std::to_string(writes));
    CopyFiles(pristine.Path(), folder());
    const int code = RunInChild([&] {
      InjectWriteFault(writes, WriteFault::Exit);
      GetParam().change(folder());
    });
    ASSERT_NE(code, ChildProcess::kKilled);
    ASSERT_NE(code, ChildProcess::kThrew);
    if (code == 0) completedAt = writes;

    for (const auto& problem : CheckTable(folder(), kName)) ADD_FAILURE() << problem;
    const auto orders = EveryOrder(folder(), kName);
    const auto found = Sorted(orders.front());
    for (const auto& order : orders) EXPECT_EQ(order, found);
    EXPECT_TRUE(found == before || found == after) << found.size() << " records";
    if (found == after) ++seenAfter;
    if (writes == 0) {
      EXPECT_EQ(found, before);
    }
    if (completedAt >= 0) {
      EXPECT_EQ(found, after);
    }

    // The next writer finds the change as a reader did, and writes on from there.
    auto table = Table::Open(folder(), kName, Access::Write);
    const RecordBytes next = NewArea(*table, 2);
    table->Insert(next);
    table.reset();
    auto expected = found;
    expected.emplace_back(next.begin(), next.end());
    EXPECT_EQ(Sorted(testing::OurRecords(folder(), kName)), Sorted(expected));
    ExpectSound(folder(), kName);
  }
  std::cout << GetParam().what << ": " << completedAt << " writes, each a kill point\n";
  ASSERT_GT(completedAt, 1);
  EXPECT_EQ(seenAfter, completedAt) << "a kill after the first write leaves the change complete";
#endif
}

INSTANTIATE_TEST_SUITE_P(Changes, KilledMidChangeTest,
                         ::testing::Values(KilledChange{"StoreSplittingABlock",
                                                        [](const std::filesystem::path& folder) {
                                                          auto table =
                                                              Table::Open(folder, "AREACODES.DB",
                                                                          Access::Write);
                                                          table->Insert(NewArea(*table, 1));
                                                        },
                                                        false},
                                           KilledChange{"Empty",
                                                        [](const std::filesystem::path& folder) {
                                                          Table::Empty(folder, "AREACODES.DB");
                                                        },
                                                        true}),
                         [](const ::testing::TestParamInfo<KilledChange>& param) {
                           return std::string(param.param.what);
                         });

// A log left by a dead writer that no longer fits the files (another program changed the table
// since, moving a header counter) is neither read nor applied; the next writer cuts it off.
TEST_F(SharingTest, AStaleLogIsNeitherReadNorApplied) {
#ifdef _WIN32
  GTEST_SKIP()
      << "needs fork (a child process that starts from this test's state), which Windows lacks";
#else
  const auto pristine = FolderBytes(folder());
  const auto before = testing::OurRecords(folder(), kName);
  ASSERT_EQ(RunInChild([&] {
              auto table = Table::Open(folder(), kName, Access::Write);
              InjectWriteFault(1, WriteFault::Exit);  // the log is written, nothing of the store
              table->Insert(NewArea(*table, 1));
            }),
            77);
  const std::string withLog = testing::ReadAll(folder() / kName);
  std::uint64_t start = 0;
  for (int i = 7; i >= 0; --i)
    start = (start << 8) |
            static_cast<unsigned char>(withLog[withLog.size() - 32 + static_cast<std::size_t>(i)]);

  for (const auto& [name, bytes] : pristine)
    std::ofstream(folder() / name, std::ios::binary) << bytes;
  RecordBytes other;
  {
    auto table = Table::Open(folder(), kName, Access::Write);
    other = NewArea(*table, 3);
    table->Insert(other);
  }
  {
    std::fstream db(folder() / kName, std::ios::binary | std::ios::in | std::ios::out);
    // The original engine stamps the time of its change after the fixed part of the header; the
    // counters our store moves end up as the logged store would have left them.
    char stamp = 0;
    db.seekg(0x60);
    db.get(stamp);
    db.seekp(0x60);
    db.put(static_cast<char>(stamp + 1));
    db.seekp(static_cast<std::streamoff>(start));
    db << withLog.substr(static_cast<std::size_t>(start));
  }
  ASSERT_EQ(std::filesystem::file_size(folder() / kName), withLog.size());

  for (const auto& problem : CheckTable(folder(), kName)) ADD_FAILURE() << problem;
  const auto seen = testing::OurRecords(folder(), kName);
  EXPECT_NE(std::find(seen.begin(), seen.end(), std::string(other.begin(), other.end())),
            seen.end());
  EXPECT_EQ(seen.size(), before.size() + 1);
  auto table = Table::Open(folder(), kName, Access::Write);
  table->Insert(NewArea(*table, 2));
  table.reset();
  ExpectSound(folder(), kName);
  EXPECT_EQ(testing::OurRecords(folder(), kName).size(), seen.size() + 1);
  EXPECT_LT(std::filesystem::file_size(folder() / kName), withLog.size()) << "the log is cut off";
#endif
}

// A reader that found a dead writer's log reads through it until a writer completes it, and then
// reads the files themselves, with that writer's own store.
TEST_F(SharingTest, AReaderStopsReadingThroughALogOnceAWriterCompletedIt) {
#ifdef _WIN32
  GTEST_SKIP()
      << "needs fork (a child process that starts from this test's state), which Windows lacks";
#else
  const auto before = testing::OurRecords(folder(), kName);
  ASSERT_NE(RunInChild([&] {
              auto table = Table::Open(folder(), kName, Access::Write);
              InjectWriteFault(1, WriteFault::Exit);
              table->Insert(NewArea(*table, 1));
            }),
            ChildProcess::kKilled);
  auto reader = Table::Open(folder(), kName, Access::Read);
  const auto count = [&] {
    std::size_t n = 0;
    auto cursor = reader->OpenCursor("");
    for (bool more = cursor->First(); more; more = cursor->Next()) ++n;
    return n;
  };
  EXPECT_EQ(count(), before.size() + 1);
  {
    auto writer = Table::Open(folder(), kName, Access::Write);
    writer->Insert(NewArea(*writer, 2));
  }
  EXPECT_EQ(count(), before.size() + 2);
  EXPECT_EQ(testing::OurRecords(folder(), kName).size(), before.size() + 2);
#endif
}

// A write failing in mid-store (a full disk, a lost share) leaves the table as a kill does; the
// same open table completes the store before its next one.
TEST_F(SharingTest, AWriteFailingMidStoreIsCompletedByTheNextStore) {
  auto table = Table::Open(folder(), kName, Access::Write);
  const RecordBytes first = NewArea(*table, 1);
  InjectWriteFault(3, WriteFault::Throw);
  EXPECT_THROW(table->Insert(first), FileError);
  ClearWriteFault();
  for (const auto& problem : CheckTable(folder(), kName)) ADD_FAILURE() << problem;
  const auto seen = testing::OurRecords(folder(), kName);
  EXPECT_NE(std::find(seen.begin(), seen.end(), std::string(first.begin(), first.end())),
            seen.end());

  const RecordBytes second = NewArea(*table, 2);
  table->Insert(second);
  EXPECT_THROW(table->Insert(first), RefusedError);  // already stored by the completion
  table.reset();
  ExpectSound(folder(), kName);
  EXPECT_EQ(testing::OurRecords(folder(), kName).size(), seen.size() + 1);
}

// A keyed table of codes, small blocks so that a few stores add blocks.
class GrowingTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TableSchema schema;
    schema.fields = {FieldDef{"Code", FieldType::Alpha, 8}, FieldDef{"Rate", FieldType::Number, 8}};
    schema.keyFields = 1;
    schema.blockSize = 2048;
    Table::Create(folder(), kName, schema);
    Store(0, 50);
  }
  const std::filesystem::path& folder() { return folder_.Path(); }
  // Codes from..to-1, in rising order: each lands in the last block, a full one adds a block.
  // With `slice`, the batch's slice ends after every `slice` stores and the table is left free
  // for a pause, as a long refill's slices end.
  void Store(int from, int to, int slice = 0) {
    auto table = Table::Open(folder(), kName, Access::Write);
    auto batch = table->StartBatch();
    for (int i = from; i < to; ++i) {
      RecordBytes r = table->BlankRecord();
      table->Set(r, 0, std::to_string(10000000 + i));
      table->Set(r, 1, 1.0 * i);
      table->Insert(r);
      if (slice > 0 && (i - from + 1) % slice == 0) {
        batch->Finish();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
  }
  // The codes in key order, as a reader (the `dump` command) sees them.
  std::vector<std::string> Walk(Cursor& cursor, Table& table) {
    std::vector<std::string> codes;
    for (bool more = cursor.First(); more; more = cursor.Next()) {
      codes.push_back(std::get<std::string>(table.Get(cursor.Record(), 0)));
    }
    return codes;
  }
  static constexpr const char* kName = "CODES.DB";

 private:
  TempFolder folder_;
};

// The reader's header counts fewer blocks than the chain it follows now leads to.
TEST_F(GrowingTableTest, AReaderFollowsBlocksAddedSinceItReadTheHeader) {
  auto reader = Table::Open(folder(), kName, Access::Read);
  auto cursor = reader->OpenCursor("");
  ASSERT_TRUE(cursor->First());
  Store(50, 1000);
  std::vector<std::string> codes{std::get<std::string>(reader->Get(cursor->Record(), 0))};
  while (cursor->Next()) codes.push_back(std::get<std::string>(reader->Get(cursor->Record(), 0)));
  ASSERT_EQ(codes.size(), 1000u);
  EXPECT_TRUE(std::is_sorted(codes.begin(), codes.end()));
  EXPECT_EQ(codes.back(), "10000999");
}

// Another process refills the table while readers walk it again and again: every walk ends
// cleanly, in order, with the records stored so far.
TEST_F(GrowingTableTest, ReadersWalkWhileAnotherProcessStores) {
#ifdef _WIN32
  GTEST_SKIP()
      << "needs fork (a child process that starts from this test's state), which Windows lacks";
#else
  // As the refill does: a batch at a time, other processes let in between slices.
  ChildProcess writer([&] { Store(50, 2000, 100); });
  int walks = 0;
  std::size_t last = 0;
  for (bool finished = false; !finished;) {
    finished = writer.Ended();
    try {
      auto reader = Table::Open(folder(), kName, Access::Read);
      auto cursor = reader->OpenCursor("");
      const auto codes = Walk(*cursor, *reader);
      ++walks;
      EXPECT_TRUE(std::is_sorted(codes.begin(), codes.end()));
      EXPECT_GE(codes.size(), last);
      last = codes.size();
    } catch (const TableInUseError&) {
      // The writer kept the table past a reader's wait: a busy table, not a damaged one.
    } catch (const Error& e) {
      ADD_FAILURE() << "walk " << walks + 1 << ": " << e.what();
      break;
    }
  }
  EXPECT_EQ(writer.Wait(), 0);
  EXPECT_GT(walks, 2);
  EXPECT_EQ(last, 2000u);
#endif
}

}  // namespace
}  // namespace paradox
