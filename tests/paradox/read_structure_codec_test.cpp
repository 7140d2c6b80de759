// The codecs of the engine's fixed structures, each written and read back: a block's header, an
// index tree's entry, a header's counters. What a damaged value gives is a FormatError naming the
// file and the place.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "paradox/blocks.h"
#include "paradox/byte_order.h"
#include "paradox/errors.h"
#include "paradox/field_codec.h"
#include "paradox/file_limits.h"
#include "paradox/header.h"
#include "paradox/os_file.h"
#include "paradox/tree.h"
#include "support/temp_folder.h"

namespace paradox {
namespace {

using ByteList = std::vector<std::uint8_t>;

// Builds by hand the few header fields the block codec needs: the label that opens its messages,
// and the two sizes that give a block's capacity. With 10-byte records and 2048-byte blocks that
// is (2048 - 6) / 10 = 204 records.
Header BlockFile(int recordSize, int blockSize) {
  Header h;
  h.label = "T.DB";
  h.recordSize = static_cast<std::uint16_t>(recordSize);
  h.blockSize = blockSize;
  return h;
}

// Returns the message so that tests can compare it word for word. When nothing is thrown, the
// fixed text matches no expected message and the comparison fails; other exception types pass
// through and fail the test themselves.
std::string FormatErrorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const FormatError& e) {
    return e.what();
  }
  return "(no FormatError)";
}

TEST(BlockHeaderCodec, WhatIsSetIsReadBack) {
  struct Case {
    const char* what;
    std::uint16_t next, prev;
    int records, recordSize;
  };
  const Case cases[] = {
      {"an empty block", 0, 0, 0, 10},
      {"the first of a chain", 2, 0, 1, 10},
      {"a full block in the middle", 7, 5, 204, 10},
      {"the highest block numbers", 65535, 65534, 3, 677},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Header h = BlockFile(c.recordSize, 2048);
    // Filled with 0xAA so that a byte written past the header would show.
    ByteList block(2048, 0xAA);
    SetBlockHeader(block, c.next, c.prev, c.records, c.recordSize);
    // The stored size is the offset of the last record, not the total length: with 10-byte
    // records, 1 record gives 0, 204 give 2030 and an empty block gives -10. It therefore has to
    // be read as signed.
    EXPECT_EQ(GetS16(block.data() + 4), (c.records - 1) * c.recordSize);
    EXPECT_EQ(block[kBlockHeaderSize], 0xAA);  // nothing past the header is touched
    const BlockHeader read = ParseWholeBlock(h, 9, block);
    EXPECT_EQ(read.next, c.next);
    EXPECT_EQ(read.prev, c.prev);
    EXPECT_EQ(read.records, c.records);
    // The end of the live records counts from the start of the block: 6 for an empty block, and 6
    // + 3 * 677 = 2037 for the last case.
    EXPECT_EQ(read.LiveEnd(c.recordSize),
              kBlockHeaderSize + static_cast<std::size_t>(c.records * c.recordSize));
  }
}

TEST(BlockHeaderCodec, DamageNamesTheFileAndTheBlock) {
  const Header h = BlockFile(10, 2048);
  ByteList block(2048, 0);
  // Three records of 10 bytes: a stored size of 20, with the live records ending at byte 36. The
  // damaged blocks below are copies of this one.
  SetBlockHeader(block, 0, 0, 3, 10);
  struct Case {
    const char* what;
    ByteList bytes;
    bool whole;
    std::string message;
  };
  ByteList uneven = block;
  PutS16(uneven.data() + 4, 15);
  ByteList beyondCapacity = block;
  // An offset of 2040 would make 205 records, one more than the 204 that fit.
  PutS16(beyondCapacity.data() + 4, 204 * 10);
  ByteList belowEmpty = block;
  // -10 is the valid value for an empty block; -20 would mean -1 records.
  PutS16(belowEmpty.data() + 4, -20);
  // The cut blocks miss by one byte each: 5 bytes against a header of 6, and 35 against live
  // records that end at 36.
  const Case cases[] = {
      {"fewer bytes than a header", ByteList(block.begin(), block.begin() + 5), false,
       "T.DB: damaged block 4: cut short by the end of the file"},
      {"a size that is no whole number of records", uneven, false,
       "T.DB: damaged block 4: record data size 15 does not fit records of 10 bytes"},
      {"more records than fit", beyondCapacity, false,
       "T.DB: damaged block 4: record data size 2040 does not fit records of 10 bytes"},
      {"fewer than no records", belowEmpty, false,
       "T.DB: damaged block 4: record data size -20 does not fit records of 10 bytes"},
      {"live records past the bytes read", ByteList(block.begin(), block.begin() + 35), true,
       "T.DB: damaged block 4: records cut short by the end of the file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(FormatErrorOf([&] {
                // ParseWholeBlock also requires the live records to lie within the bytes given;
                // ParseBlockHeader looks at the header alone, so only the last case needs the
                // former.
                if (c.whole)
                  ParseWholeBlock(h, 4, c.bytes);
                else
                  ParseBlockHeader(h, 4, c.bytes);
              }),
              c.message);
  }
  // The header alone is enough when the records are not needed.
  EXPECT_EQ(
      ParseBlockHeader(h, 4, std::span<const std::uint8_t>(block).first(kBlockHeaderSize)).records,
      3);
}

TEST(TreeEntryCodec, WhatIsPutIsReadBackAndCountsSaturate) {
  struct Case {
    const char* what;
    ByteList key;
    std::int64_t child, count, countRead;
  };
  // countRead differs from count only in the last case: 40000 does not fit a signed short, so it
  // is stored as the largest one instead of wrapping to a negative number.
  const Case cases[] = {
      {"a leaf entry", {'A', 'B', 'C', 'D'}, 1, 1, 1},
      {"the highest block an entry can name", {0, 0, 0, 0}, kMaxIndexedBlock, 0, 0},
      {"a count at the largest short", {'Z', 'Z', 'Z', 'Z'}, 12, kMaxTreeCount, kMaxTreeCount},
      {"a count above it", {'Z', 'Z', 'Z', 'Z'}, 12, 40000, kMaxTreeCount},
  };
  // An entry is the key followed by a 6-byte tail of three shorts: child block, record count and a
  // reserved one. A 4-byte key thus gives entries of 10 bytes.
  Header tree = BlockFile(4 + kTreeEntryTail, 1024);
  tree.label = "T.PX";
  ASSERT_EQ(TreeKeySize(tree), 4u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ByteList entry(tree.recordSize, 0xAA);
    PutTreeEntry(entry, c.key, c.child, c.count);
    EXPECT_EQ(ByteList(entry.begin(), entry.begin() + 4), c.key);
    EXPECT_EQ(GetFeInt(std::span<const std::uint8_t>(entry).last(2)), 0);  // the reserved short
    const TreeLink link = ParseTreeEntry(tree, 3, 1, entry);
    EXPECT_EQ(link.child, c.child);
    EXPECT_EQ(link.count, c.countRead);

    // Changes the count in place, and it must saturate just as PutTreeEntry does: one more than
    // kMaxTreeCount still reads back as kMaxTreeCount.
    SetTreeEntryCount(entry, c.count + 1);
    SetTreeEntryKey(entry, ByteList{'k'});  // a shorter key changes only its own bytes
    EXPECT_EQ(ParseTreeEntry(tree, 3, 1, entry).count,
              std::min<std::int64_t>(c.count + 1, kMaxTreeCount));
    EXPECT_EQ(entry[0], 'k');
    // The rest of the old key stays: ABCD becomes kBCD.
    EXPECT_EQ(entry[1], c.key[1]);
  }
}

TEST(TreeEntryCodec, DamageNamesTheFileBlockAndEntry) {
  Header tree = BlockFile(4 + kTreeEntryTail, 1024);
  tree.label = "T.PX";
  ByteList noChild(tree.recordSize, 0);
  // Child 0 names no block, since block numbers start at 1, so the entry is refused although its
  // count is valid.
  PutTreeEntry(noChild, ByteList{'a', 'b', 'c', 'd'}, 0, 5);
  ByteList negative(tree.recordSize, 0);
  PutTreeEntry(negative, ByteList{'a', 'b', 'c', 'd'}, 8, 0);
  // The count lies at bytes 6 and 7, after the 4-byte key and the child. It is overwritten
  // directly, so that the entry is valid except for this one value.
  PutFeInt(std::span<std::uint8_t>(negative).subspan(6, 2), -2);
  EXPECT_EQ(FormatErrorOf([&] { ParseTreeEntry(tree, 6, 2, noChild); }),
            "T.PX: damaged index block 6: entry 2 points to block 0 with 5 records");
  EXPECT_EQ(FormatErrorOf([&] { ParseTreeEntry(tree, 6, 3, negative); }),
            "T.PX: damaged index block 6: entry 3 points to block 8 with -2 records");
  // Entries as long as the tail alone leave a key of 0 bytes, which TreeKeySize refuses instead of
  // returning 0.
  tree.recordSize = kTreeEntryTail;
  EXPECT_EQ(FormatErrorOf([&] { TreeKeySize(tree); }),
            "T.PX: index entries of 6 bytes hold no key");
}

// The counters a write changes, set on a real header and read back by the parser; every other byte
// of the file stays as it was.
TEST(HeaderCodec, CountersWrittenAreParsedBackAndNothingElseChanges) {
  const auto source =
      std::filesystem::path(PELMARIN_FIXTURES) / "paradox" / "paradoxdriver_v3" / "AREACODE.DB";
  std::ifstream in(source, std::ios::binary);
  const ByteList original((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Makes sure that the file reaches past the common header fields before it is parsed and
  // compared.
  ASSERT_GT(original.size(), offsets::kCommonEnd);
  pelmarin_testing::TempFolder folder;
  // The counters are written to a temporary copy, so the fixture keeps its bytes.
  const auto path = folder.Write("AREACODE.DB", std::string(original.begin(), original.end()));

  Header header = ParseHeader(original, original.size(), "AREACODE.DB");
  Header changed = header;
  // The values are chosen to fill their fields: 123456 and 99999 need more than 16 bits, and block
  // numbers around 65000 come back right only if they are read as unsigned shorts.
  changed.numRecords = 123456;
  changed.blocksInUse = 65000;
  changed.fileBlocks = 65001;
  changed.firstBlock = 17;
  changed.lastBlock = 65001;
  changed.indexRoot = 4242;
  changed.indexLevels = 3;
  changed.maxBlocks = 65002;
  changed.autoInc = 99999;
  {
    // The scope closes the file before it is read back through another stream.
    auto file = OpenFile(path, OpenMode::ReadWrite);
    WriteHeaderCounters(*file, changed);
  }
  std::ifstream back(path, std::ios::binary);
  const ByteList written((std::istreambuf_iterator<char>(back)), std::istreambuf_iterator<char>());
  ASSERT_EQ(written.size(), original.size());
  // Parsed without the file's size, which the new block count would pass.
  const Header read = ParseHeader(written, header.BlockOffset(65002), "AREACODE.DB");
  EXPECT_EQ(read.numRecords, changed.numRecords);
  EXPECT_EQ(read.blocksInUse, changed.blocksInUse);
  EXPECT_EQ(read.fileBlocks, changed.fileBlocks);
  EXPECT_EQ(read.firstBlock, changed.firstBlock);
  EXPECT_EQ(read.lastBlock, changed.lastBlock);
  EXPECT_EQ(read.indexRoot, changed.indexRoot);
  EXPECT_EQ(read.indexLevels, changed.indexLevels);
  EXPECT_EQ(read.maxBlocks, changed.maxBlocks);
  EXPECT_EQ(read.autoInc, changed.autoInc);
  // Offset and width in bytes of each counter that WriteHeaderCounters may change. A counter added
  // there needs its range here too, or its bytes count as unwanted changes.
  const std::size_t counters[][2] = {
      {offsets::kNumRecords, 4},  {offsets::kBlocksInUse, 2}, {offsets::kFileBlocks, 2},
      {offsets::kFirstBlock, 2},  {offsets::kLastBlock, 2},   {offsets::kIndexRoot, 2},
      {offsets::kIndexLevels, 1}, {offsets::kMaxBlocks, 2},   {offsets::kAutoInc, 4},
  };
  for (std::size_t i = 0; i < written.size(); ++i) {
    bool counter = false;
    // A byte belongs to a counter when it lies in the half-open range from the offset to offset +
    // width; the bytes outside all ranges are compared with the original.
    for (const auto& c : counters) counter = counter || (i >= c[0] && i < c[0] + c[1]);
    if (!counter) {
      EXPECT_EQ(written[i], original[i]) << "byte " << i;
    }
  }
}

}  // namespace
}  // namespace paradox
