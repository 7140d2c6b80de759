#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "paradox/header.h"
#include "paradox/os_file.h"

// Data blocks of .DB and X files: a 6-byte header (next, previous, addDataSize), then the records.
// Blocks form a doubly linked chain from header firstBlock; physical order means nothing.
namespace paradox {

inline constexpr std::size_t kBlockHeaderSize = 6;

// Record `i` of a data block's bytes: the records follow the header one after another.
inline std::span<const std::uint8_t> RecordInBlock(std::span<const std::uint8_t> block, int i,
                                                   int recordSize) {
  return block.subspan(
      kBlockHeaderSize + static_cast<std::size_t>(i) * static_cast<std::size_t>(recordSize),
      static_cast<std::size_t>(recordSize));
}

struct DataBlock {
  std::uint16_t number = 0;
  std::uint16_t next = 0;
  std::uint16_t prev = 0;
  int records = 0;
  std::vector<std::uint8_t> bytes;  // the block as read; holds at least every live record

  std::span<const std::uint8_t> Record(int i, int recordSize) const {
    return RecordInBlock(bytes, i, recordSize);
  }
};

// The 6-byte header every data and tree block opens with: the next and previous blocks of the chain
// (0 at either end) and the records it holds, stored as addDataSize = (records - 1) * recordSize.
struct BlockHeader {
  std::uint16_t next = 0;
  std::uint16_t prev = 0;
  int records = 0;

  // Where the block's live records end, counted from the block's first byte.
  std::size_t LiveEnd(int recordSize) const {
    return kBlockHeaderSize +
           static_cast<std::size_t>(records) * static_cast<std::size_t>(recordSize);
  }
};

// The header of block `number` from the start of `bytes` (what was read of the block). FormatError
// naming the file and block when fewer than kBlockHeaderSize bytes were read, or when addDataSize
// is not a whole number of records within the block's capacity.
BlockHeader ParseBlockHeader(const Header& header, std::uint16_t number,
                             std::span<const std::uint8_t> bytes);
// The same, and FormatError when `bytes` ends before the block's last live record.
BlockHeader ParseWholeBlock(const Header& header, std::uint16_t number,
                            std::span<const std::uint8_t> bytes);
// Writes the header of a block holding `records` records of `recordSize` bytes.
void SetBlockHeader(std::span<std::uint8_t> block, std::uint16_t next, std::uint16_t prev,
                    int records, int recordSize);

// Reads one block (1-based). A last block cut short by the end of the file is accepted as long as
// its live records are all there. FormatError when the number is outside the file or the block
// is damaged.
DataBlock ReadBlock(File& file, const Header& header, std::uint16_t number);
// The same into `block`, whose buffer is reused: no allocation and no clearing when it held a
// block of this file before. `block` is unspecified after a throw.
void ReadBlockInto(File& file, const Header& header, std::uint16_t number, DataBlock& block);

// The bytes of block `number` (no checks), where the file keeps them in memory (File::View) or
// else read into `buffer`; short at the end of the file. For searches that run for every record.
std::span<const std::uint8_t> BlockBytes(File& file, const Header& header, std::uint16_t number,
                                         std::vector<std::uint8_t>& buffer);

// What a walk along a chain finds wrong with the links themselves, each as a line naming the file:
// a block whose back link is not the block before it, a chain that ends elsewhere than the
// header's last block, records that do not add up to the header's count.
enum class ChainProblem : std::uint8_t { BackLink, LastBlock, RecordCount };
std::string ChainProblemLine(const Header& header, ChainProblem problem, std::int64_t found,
                             std::int64_t expected, std::uint16_t block = 0);

// The one walk along a chain, from the header's first block, taking a visitor with three calls:
// - `Read(number, from, again)` reads block `number`, reached from block `from` (0: from the
//   header), `again` when the walk met it before; `number` may lie outside the file, which the
//   visitor refuses. It returns the block's header, or nothing to stop the walk there (no end
//   checks follow);
// - `Linked()` once that block's back link has been checked;
// - `Problem(kind, line)` for each problem of the links: back links as met, then the last block,
//   then the record count.
// Returns which blocks the walk reached (those it stopped at too), indexed by block number.
template <typename Visitor>
std::vector<bool> WalkBlocks(const Header& header, Visitor& visitor) {
  std::vector<bool> seen(std::size_t{header.fileBlocks} + 1, false);
  std::int64_t total = 0;
  std::uint16_t from = 0;
  for (std::uint16_t b = header.firstBlock; b != 0;) {
    const bool inside = b <= header.fileBlocks;
    const bool again = inside && seen[b];
    if (inside) seen[b] = true;
    const std::optional<BlockHeader> head = visitor.Read(b, from, again);
    if (!head) return seen;
    if (head->prev != from) {
      visitor.Problem(ChainProblem::BackLink,
                      ChainProblemLine(header, ChainProblem::BackLink, head->prev, from, b));
    }
    visitor.Linked();
    total += head->records;
    from = b;
    b = head->next;
  }
  if (from != header.lastBlock) {
    visitor.Problem(ChainProblem::LastBlock,
                    ChainProblemLine(header, ChainProblem::LastBlock, from, header.lastBlock));
  }
  if (total != header.numRecords) {
    visitor.Problem(ChainProblem::RecordCount,
                    ChainProblemLine(header, ChainProblem::RecordCount, total, header.numRecords));
  }
  return seen;
}

struct ChainLink {
  std::uint16_t block = 0;
  std::uint16_t prev = 0;
  int records = 0;
  std::vector<std::uint8_t> firstKey;  // leading `keyBytes` bytes of the first record, if any
};

// Walks the chain from the header's first block, reading only block headers (and the first
// record's leading keyBytes). FormatError when a link leaves the file, a block is visited twice,
// or the records do not add up to the header's count. The back links and the last block are
// checked only for `linkProblems`, which gets a line for each (unspecified after a throw).
std::vector<ChainLink> WalkChain(File& file, const Header& header, int keyBytes,
                                 std::vector<std::string>* linkProblems = nullptr);

}  // namespace paradox
