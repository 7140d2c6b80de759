#pragma once

#include <cstdint>
#include <functional>
#include <span>

// A secondary index read for its order alone: the record identities of its entries, straight
// from its data blocks in chain order, without a descent per entry or a read of the table's
// records. Internal to the engine (Table::WalkIndexIdentities is the public face).
namespace paradox {

struct Family;
struct SecondaryIndex;

// Calls `visit` with the primary key of every entry of `index`, in the index's order. The caller
// holds the family's write lock region (shared at least) and has made sure the index can be walked
// (its entry count and chain). FormatError naming the X file when the chain loops or its entries
// do not add up to its header's count; Error for an unkeyed table.
void WalkIdentities(Family& family, SecondaryIndex& index,
                    const std::function<void(std::span<const std::uint8_t>)>& visit);

}  // namespace paradox
