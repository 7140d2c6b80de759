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

}  // namespace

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
  if (got < kBlockHeaderSize) Damaged(header, number, "cut short by the end of the file");
  const std::uint8_t* p = block.bytes.data();
  block.next = GetU16(p);
  block.prev = GetU16(p + 2);
  block.records = RecordsInBlock(header, number, GetS16(p + 4));
  const std::size_t needed =
      kBlockHeaderSize + static_cast<std::size_t>(block.records) * header.recordSize;
  if (got < needed) Damaged(header, number, "records cut short by the end of the file");
  block.bytes.resize(got);
}

std::span<const std::uint8_t> BlockBytes(File& file, const Header& header, std::uint16_t number,
                                         std::vector<std::uint8_t>& buffer) {
  const std::uint64_t at = header.BlockOffset(number);
  const auto size = static_cast<std::size_t>(header.blockSize);
  if (const auto kept = file.View(at, size); !kept.empty()) return kept;
  buffer.resize(size);
  return std::span<const std::uint8_t>(buffer).first(file.ReadSome(at, buffer));
}

std::vector<ChainLink> WalkChain(File& file, const Header& header, int keyBytes) {
  std::vector<ChainLink> chain;
  if (header.firstBlock == 0) {
    if (header.numRecords != 0) {
      throw FormatError(header.label, "the header counts " + std::to_string(header.numRecords) +
                        " records but no block holds any");
    }
    return chain;
  }
  std::vector<bool> seen(std::size_t{header.fileBlocks} + 1, false);
  std::vector<std::uint8_t> head(kBlockHeaderSize + static_cast<std::size_t>(keyBytes));
  std::int64_t total = 0;
  std::uint16_t from = 0;
  for (std::uint16_t b = header.firstBlock; b != 0;) {
    CheckNumber(header, b, from);
    if (seen[b]) {
      throw FormatError(header.label, "the block chain loops back to block " +
                        std::to_string(b));
    }
    seen[b] = true;
    const std::size_t got = file.ReadSome(header.BlockOffset(b), head);
    if (got < kBlockHeaderSize) Damaged(header, b, "cut short by the end of the file");
    ChainLink link;
    link.block = b;
    link.prev = GetU16(head.data() + 2);
    link.records = RecordsInBlock(header, b, GetS16(head.data() + 4));
    if (link.records > 0 && keyBytes > 0) {
      if (got < head.size()) Damaged(header, b, "cut short by the end of the file");
      link.firstKey.assign(head.begin() + kBlockHeaderSize, head.end());
    }
    total += link.records;
    from = b;
    b = GetU16(head.data());
    chain.push_back(std::move(link));
  }
  if (total != header.numRecords) {
    throw FormatError(header.label, "the blocks hold " + std::to_string(total) +
                      " records but the header counts " + std::to_string(header.numRecords));
  }
  return chain;
}

}  // namespace paradox
