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
  const std::size_t at = offsets[static_cast<std::size_t>(index.indexFields)];
  const auto keyBytes = static_cast<std::size_t>(family.keyBytes);
  if (at + keyBytes > static_cast<std::size_t>(xh.recordSize)) {
    throw FormatError(xh.label, "the index's entries are too short to hold the table's key");
  }
  std::vector<bool> seen(static_cast<std::size_t>(xh.fileBlocks) + 1, false);
  DataBlock block;
  std::int64_t entries = 0;
  for (std::uint16_t number = xh.firstBlock; number != 0; number = block.next) {
    if (number > xh.fileBlocks || seen[number]) {
      throw FormatError(xh.label, "the chain of the index '" + index.def.name +
                                      "' loops or leaves the file at block " +
                                      std::to_string(number));
    }
    seen[number] = true;
    ReadBlockInto(*index.x, xh, number, block);
    for (int i = 0; i < block.records; ++i)
      visit(block.Record(i, xh.recordSize).subspan(at, keyBytes));
    entries += block.records;
  }
  if (entries != xh.numRecords) {
    throw FormatError(xh.label, "the index '" + index.def.name + "' holds " +
                                    std::to_string(entries) + " entries in its chain but counts " +
                                    std::to_string(xh.numRecords));
  }
}

}  // namespace paradox
