/*
 * Reads a secondary index along the next links of its data blocks and passes the table key inside
 * each entry to the callback, in chain order. Keys are handed out while the links are still being
 * checked, so a bad later block, or totals that disagree at the end, throws after the callback has
 * already received keys. What a caller gathers is complete only once the call returns.
 */
#include "paradox/index_identities.h"

#include <string>
#include <vector>

#include "paradox/blocks.h"
#include "paradox/errors.h"
#include "paradox/family.h"
#include "paradox/schema.h"

namespace paradox {

void WalkIdentities(Family& family, SecondaryIndex& index,
                    const std::function<void(std::span<const std::uint8_t>)>& visit) {
  const Header& xh = index.xHeader;
  if (family.keyBytes <= 0) {
    throw Error(family.dbHeader.label,
                "the index '" + index.def.name +
                    "' names records by their place, not by a key; walk it with a cursor");
  }
  const std::vector<std::size_t> offsets = FieldOffsets(xh.fields);
  // The table's key follows the indexed fields, so the offset past the last indexed field is where
  // it begins: 10 indexed bytes and a 4-byte key put the key in bytes 10 to 13.
  const std::size_t at = offsets[static_cast<std::size_t>(index.indexFields)];
  const auto keyBytes = static_cast<std::size_t>(family.keyBytes);
  if (at + keyBytes > static_cast<std::size_t>(xh.recordSize)) {
    throw FormatError(xh.label, "the index's entries are too short to hold the table's key");
  }
  std::vector<bool> seen(static_cast<std::size_t>(xh.fileBlocks) + 1, false);
  DataBlock block;
  std::int64_t entries = 0;
  // The links as a cursor's opening checks them (IndexCursor::CheckWalkable), from the blocks
  // this walk reads anyway.
  const auto damaged = [&](const std::string& line) {
    std::string detail = line;
    if (detail.starts_with(xh.label + ": ")) detail.erase(0, xh.label.size() + 2);
    throw FormatError(
        xh.label, "the index '" + index.def.name + "' is damaged and cannot be walked: " + detail);
  };
  std::uint16_t from = 0;
  for (std::uint16_t number = xh.firstBlock; number != 0; number = block.next) {
    // The range test must come first, since seen[number] would otherwise read past the vector; the
    // seen test keeps a looping chain from running forever.
    if (number > xh.fileBlocks || seen[number]) {
      throw FormatError(xh.label, "the chain of the index '" + index.def.name +
                                      "' loops or leaves the file at block " +
                                      std::to_string(number));
    }
    seen[number] = true;
    try {
      ReadBlockInto(*index.x, xh, number, block);
    } catch (const FormatError& e) {
      damaged(e.what());
    }
    if (block.prev != from) {
      damaged(ChainProblemLine(xh, ChainProblem::BackLink, block.prev, from, number));
    }
    for (int i = 0; i < block.records; ++i)
      visit(block.Record(i, xh.recordSize).subspan(at, keyBytes));
    entries += block.records;
    from = number;
  }
  // With an empty chain the loop never runs and from stays 0, so the header must then give 0 as
  // its last block.
  if (from != xh.lastBlock) {
    damaged(ChainProblemLine(xh, ChainProblem::LastBlock, from, xh.lastBlock));
  }
  if (entries != xh.numRecords) {
    throw FormatError(xh.label, "the index '" + index.def.name + "' holds " +
                                    std::to_string(entries) + " entries in its chain but counts " +
                                    std::to_string(xh.numRecords));
  }
}

}  // namespace paradox
