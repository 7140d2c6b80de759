#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "demo/database.h"
#include "fault_injection.h"
#include "paradox/room.h"
#include "paradox/table.h"
#include "write_support.h"

namespace paradox {
namespace {

using pelmarin_testing::TempFolder;

using Sizes = std::map<std::filesystem::path, std::uint64_t>;

Sizes SizesIn(const std::filesystem::path& folder) {
  Sizes sizes;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    sizes[entry.path().filename()] = entry.file_size();
  return sizes;
}

std::uint64_t Total(const Sizes& sizes) {
  std::uint64_t total = 0;
  for (const auto& [file, size] : sizes) total += size;
  return total;
}

struct Growth {
  std::uint64_t peak = 0;  // the most the files held together beyond their sizes before
  std::uint64_t end = 0;   // what they hold beyond those sizes after
};

// What `change` makes the files of `folder` take on the disk, from every write and cut it makes.
Growth GrowthOf(const std::filesystem::path& folder, const std::function<void()>& change) {
  Sizes sizes = SizesIn(folder);
  const std::uint64_t before = Total(sizes);
  StartRecordingDisk();
  change();
  std::uint64_t peak = before;
  for (const DiskOperation& operation : StopRecordingDisk()) {
    std::uint64_t& size = sizes[operation.file.filename()];
    if (operation.kind == DiskOperation::Kind::Write) {
      size = std::max<std::uint64_t>(size, operation.offset + operation.bytes.size());
    } else if (operation.kind == DiskOperation::Kind::Truncate) {
      size = operation.offset;
    }
    peak = std::max(peak, Total(sizes));
  }
  return {peak - before, Total(SizesIn(folder)) - before};
}

RecordBytes NcmRecord(const Table& table, const std::string& code, int n) {
  RecordBytes r = table.BlankRecord();
  table.Set(r, 0, code);
  table.Set(r, 1, double(n % 97));
  table.Set(r, 2, double(n % 13));
  return r;
}

std::string Code(int n) {
  char code[16];
  std::snprintf(code, sizeof code, "%08d", n);
  return code;
}

// The codes of a refill in the orders that matter: in key order (appends, full blocks), against it
// (every store at the front), in none, and as a published table comes: key order, then a run
// cut to the field's width that lands in the middle, then short codes scattered over the table;
// with repeats, which store nothing.
struct RefillOrder {
  const char* name;
  std::vector<std::string> codes;
};

std::vector<RefillOrder> Orders() {
  std::vector<RefillOrder> orders;
  std::vector<std::string> ascending;
  for (int i = 0; i < 2500; ++i) ascending.push_back(Code(i * 37));
  orders.push_back({"ascending", ascending});
  orders.push_back({"descending", {ascending.rbegin(), ascending.rend()}});
  std::vector<std::string> shuffled = ascending;
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(11));
  orders.push_back({"shuffled", shuffled});
  std::vector<std::string> published = ascending;
  for (int i = 0; i < 400; ++i)
    published.push_back(std::to_string(400000000 + i * 13).substr(0, 8));
  for (int i = 0; i < 90; ++i) published.push_back(std::to_string(1000 + i * 97));
  orders.push_back({"published", published});
  std::vector<std::string> repeated;
  for (const std::string& code : ascending) {
    repeated.push_back(code);
    if (code.back() % 3 == 0) repeated.push_back(code);
  }
  orders.push_back({"repeated", repeated});
  return orders;
}

// The room worked out before a refill is the room the refill takes: the blocks exactly as the
// stores lay them out, the store logs within what it allows, and the emptying gives back the
// blocks counted; a maintained secondary index stays within its bound.
TEST(RoomTest, ARefillTakesNoMoreThanTheRoomWorkedOutBeforeIt) {
  for (const bool indexed : {false, true}) {
    for (const RefillOrder& order : Orders()) {
      SCOPED_TRACE(std::string(order.name) + (indexed ? ", with a secondary index" : ""));
      TempFolder folder;
      TableSchema schema = demo::CadNcmSchema();
      if (indexed) schema.indexes = {{"idxTaxas", {2, 1}}};
      Table::Create(folder.Path(), "CADNCM.DB", schema);
      {
        // A table holding records beforehand, so that the emptying has something to give back.
        auto table = Table::Open(folder.Path(), "CADNCM.DB", Access::Exclusive);
        for (int i = 0; i < 300; ++i) table->Insert(NcmRecord(*table, Code(i * 91 + 5), i));
      }
      const std::uint64_t held = Total(SizesIn(folder.Path()));
      auto table = Table::Open(folder.Path(), "CADNCM.DB", Access::Exclusive);
      std::vector<RecordBytes> records;
      for (std::size_t i = 0; i < order.codes.size(); ++i)
        records.push_back(NcmRecord(*table, order.codes[i], static_cast<int>(i)));
      const RefillRoom room = table->RoomToRefill(records);
      table.reset();

      const Growth emptying =
          GrowthOf(folder.Path(), [&] { Table::Empty(folder.Path(), "CADNCM.DB"); });
      EXPECT_LE(emptying.peak, room.emptying);
      EXPECT_EQ(held - Total(SizesIn(folder.Path())), room.freed);

      const Growth refill = GrowthOf(folder.Path(), [&] {
        auto refilled = Table::Open(folder.Path(), "CADNCM.DB", Access::Write);
        auto batch = refilled->StartBatch();
        for (const RecordBytes& record : records) {
          try {
            refilled->Insert(record);
          } catch (const ValueRefusedError&) {
            // A repeated code.
          }
        }
        batch->Finish();
      });
      EXPECT_LE(refill.peak, room.refill);
      if (indexed) {
        EXPECT_LE(refill.end, room.filled);
      } else {
        EXPECT_EQ(refill.end, room.filled);
      }
    }
  }
}

// The logs of a walk that rewrites two fields of every record stay within the room worked out.
TEST(RoomTest, ARewriteOfEveryRecordTakesNoMoreThanTheRoomWorkedOut) {
  TempFolder folder;
  Table::Create(folder.Path(), "CADNCM.DB", demo::CadNcmSchema());
  auto table = Table::Open(folder.Path(), "CADNCM.DB", Access::Exclusive);
  for (int i = 0; i < 2000; ++i) table->Insert(NcmRecord(*table, Code(i * 7), i));
  const std::vector<int> fields = {1, 3};
  const std::uint64_t room = table->RoomToRewrite(fields);
  const Growth rewrite = GrowthOf(folder.Path(), [&] {
    auto batch = table->StartBatch();
    auto cursor = table->OpenCursor("");
    std::vector<RecordBytes> all;
    for (bool more = cursor->First(); more; more = cursor->Next()) all.push_back(cursor->Record());
    for (const RecordBytes& before : all) {
      RecordBytes after = before;
      table->Set(after, 1, 55.5);
      table->Set(after, 3, 12.25);
      table->Rewrite(before, after);
    }
    batch->Finish();
  });
  EXPECT_GT(rewrite.peak, 0u);
  EXPECT_LE(rewrite.peak, room);
  EXPECT_EQ(rewrite.end, 0u);
}

}  // namespace
}  // namespace paradox
