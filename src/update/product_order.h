#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <unordered_map>

namespace update {

// The log's order: every product's identity (its key's bytes) in the description index's order,
// read from that index alone (TTable::WalkIndexIdentities; product_walk.h reads it).
struct ProductOrder {
  std::string identities;  // one after another, each `identityBytes` long
  std::size_t identityBytes = 0;
  std::size_t entries = 0;
};

// Every record of the NCM table as it stands when the walk starts, by the stored bytes of its key
// (TTable::CurrentKeyBytes): the four rates as the fields read them. The walk searches these
// instead of the table (product_walk.h).
using NcmRatesByKey = std::unordered_map<std::string, std::array<double, 4>>;

}  // namespace update
