#include "paradox/file_limits.h"

#include "paradox/errors.h"

namespace paradox {

std::uint16_t LastAddressableBlock(const Header& header) {
  return header.kind == FileKind::UnkeyedData ? kMaxChainBlock : kMaxIndexedBlock;
}

void RefuseBeyondLimits(const Header& header, std::uint64_t blocks, std::int64_t records,
                        const std::string& what) {
  const std::uint16_t last = LastAddressableBlock(header);
  if (blocks > last) {
    throw TableFullError(
        header.label, "the table is full: " + what + " would need block " + std::to_string(blocks) +
                          ", past the " + std::to_string(last) +
                          " blocks the format can address in this file; nothing was written");
  }
  if (records > kMaxRecords) {
    throw TableFullError(header.label, "the table is full: " + what + " would make " +
                                           std::to_string(records) + " records, past the " +
                                           std::to_string(kMaxRecords) +
                                           " the format can count; nothing was written");
  }
}

std::size_t TreeBlockFill(const Header& treeHeader) {
  const int capacity = treeHeader.BlockCapacity();
  return static_cast<std::size_t>(capacity - 1 >= 2 ? capacity - 1 : capacity);
}

std::uint64_t TreeBlocksFor(const Header& treeHeader, std::size_t leaves) {
  const std::size_t fill = TreeBlockFill(treeHeader);
  if (fill < 2)
    throw RefusedError(treeHeader.label, "index blocks too small for an index entry pair");
  std::uint64_t total = 0;
  // One level per pass, from the leaves up: each level needs a block per `fill` entries and gives
  // the level above one entry per block, until one block (the root) holds them all.
  for (std::size_t entries = leaves; entries > 0;) {
    const std::size_t blocks = (entries + fill - 1) / fill;
    total += blocks;
    if (entries <= fill) break;
    entries = blocks;
  }
  return total;
}

}  // namespace paradox
