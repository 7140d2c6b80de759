#include "paradox/blocks.h"

#include <string>

#include "paradox/byte_order.h"
#include "paradox/errors.h"

namespace paradox {
namespace {

[[noreturn]] void Damaged(const Header& header, std::uint16_t block, const std::string& what) {
  throw FormatError(header.label, "damaged block " + std::to_string(block) + ": " + what);
}

void CheckNumber(const Header& header, std::uint16_t number, std::uint16_t from) {
  if (number == 0 || number > header.fileBlocks) {
    const std::string where = from == 0 ? "block " + std::to_string(number)
                                        : "block " + std::to_string(from) + " links to block " +
                                              std::to_string(number) + ", which";
    throw FormatError(header.label, where + " is outside the file's " +
                                        std::to_string(header.fileBlocks) + " blocks");
  }
}

// The stored size is the offset of the last record, not the total. With 50-byte records, 100 means
// 3 records, 0 means 1 and -50 means an empty block; -25 fails the remainder test.
int RecordsInBlock(const Header& header, std::uint16_t block, std::int16_t addDataSize) {
  const int size = header.recordSize;
  if (addDataSize % size != 0 || addDataSize < -size ||
      addDataSize > (header.BlockCapacity() - 1) * size) {
    Damaged(header, block,
            "record data size " + std::to_string(addDataSize) + " does not fit records of " +
                std::to_string(size) + " bytes");
  }
  return addDataSize / size + 1;
}

}  // namespace

BlockHeader ParseBlockHeader(const Header& header, std::uint16_t number,
                             std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kBlockHeaderSize) Damaged(header, number, "cut short by the end of the file");
  const std::uint8_t* p = bytes.data();
  return {GetU16(p), GetU16(p + 2), RecordsInBlock(header, number, GetS16(p + 4))};
}

BlockHeader ParseWholeBlock(const Header& header, std::uint16_t number,
                            std::span<const std::uint8_t> bytes) {
  const BlockHeader head = ParseBlockHeader(header, number, bytes);
  if (bytes.size() < head.LiveEnd(header.recordSize)) {
    Damaged(header, number, "records cut short by the end of the file");
  }
  return head;
}

void SetBlockHeader(std::span<std::uint8_t> block, std::uint16_t next, std::uint16_t prev,
                    int records, int recordSize) {
  PutU16(&block[0], next);
  PutU16(&block[2], prev);
  PutS16(&block[4], static_cast<std::int16_t>((records - 1) * recordSize));
}

DataBlock ReadBlock(File& file, const Header& header, std::uint16_t number) {
  DataBlock block;
  ReadBlockInto(file, header, number, block);
  return block;
}

void ReadBlockInto(File& file, const Header& header, std::uint16_t number, DataBlock& block) {
  CheckNumber(header, number, 0);
  block.number = number;
  block.bytes.resize(static_cast<std::size_t>(header.blockSize));
  const std::size_t got = file.ReadSome(header.BlockOffset(number), block.bytes);
  const BlockHeader head =
      ParseWholeBlock(header, number, std::span<const std::uint8_t>(block.bytes).first(got));
  block.next = head.next;
  block.prev = head.prev;
  block.records = head.records;
  block.bytes.resize(got);
}

std::span<const std::uint8_t> BlockBytes(File& file, const Header& header, std::uint16_t number,
                                         std::vector<std::uint8_t>& buffer) {
  const std::uint64_t at = header.BlockOffset(number);
  const auto size = static_cast<std::size_t>(header.blockSize);
  // The result points into the file's own memory here and into buffer otherwise, so use it before
  // reading the file again or changing buffer.
  if (const auto kept = file.View(at, size); !kept.empty()) return kept;
  buffer.resize(size);
  return std::span<const std::uint8_t>(buffer).first(file.ReadSome(at, buffer));
}

std::string ChainProblemLine(const Header& header, ChainProblem problem, std::int64_t found,
                             std::int64_t expected, std::uint16_t block) {
  switch (problem) {
    case ChainProblem::BackLink:
      return header.label + ": block " + std::to_string(block) + " names block " +
             std::to_string(found) + " as previous, but block " + std::to_string(expected) +
             " links to it";
    case ChainProblem::LastBlock:
      return header.label + ": the chain ends at block " + std::to_string(found) +
             " but the header names block " + std::to_string(expected) + " as last";
    case ChainProblem::RecordCount:
      break;
  }
  return header.label + ": the blocks hold " + std::to_string(found) +
         " records but the header counts " + std::to_string(expected);
}

std::vector<ChainLink> WalkChain(File& file, const Header& header, int keyBytes,
                                 std::vector<std::string>* linkProblems) {
  std::vector<ChainLink> chain;
  if (header.firstBlock == 0) {
    if (header.numRecords != 0) {
      throw FormatError(header.label, "the header counts " + std::to_string(header.numRecords) +
                                          " records but no block holds any");
    }
    return chain;
  }
  struct Links {
    File& file;
    const Header& header;
    int keyBytes;
    std::vector<ChainLink>& chain;
    std::vector<std::string>* problems;
    std::vector<std::uint8_t> head;

    std::optional<BlockHeader> Read(std::uint16_t b, std::uint16_t from, bool again) {
      CheckNumber(header, b, from);
      if (again)
        throw FormatError(header.label, "the block chain loops back to block " + std::to_string(b));
      const std::size_t got = file.ReadSome(header.BlockOffset(b), head);
      const BlockHeader parsed =
          ParseBlockHeader(header, b, std::span<const std::uint8_t>(head).first(got));
      ChainLink& link = chain.emplace_back(ChainLink{b, parsed.prev, parsed.records, {}});
      if (link.records > 0 && keyBytes > 0) {
        if (got < head.size()) Damaged(header, b, "cut short by the end of the file");
        link.firstKey.assign(head.begin() + kBlockHeaderSize, head.end());
      }
      return parsed;
    }
    void Linked() {}
    // A wrong count is refused outright; the links' own problems only reach a caller that asks.
    void Problem(ChainProblem kind, std::string line) {
      if (kind == ChainProblem::RecordCount)
        throw FormatError(Stated(messages::Id::EngineDamaged, line));
      if (problems != nullptr) problems->push_back(std::move(line));
    }
  };
  Links links{file,
              header,
              keyBytes,
              chain,
              linkProblems,
              std::vector<std::uint8_t>(kBlockHeaderSize + static_cast<std::size_t>(keyBytes))};
  WalkBlocks(header, links);
  return chain;
}

}  // namespace paradox
