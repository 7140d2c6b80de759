#pragma once

#include <cstddef>
#include <string>

namespace update {

// The log's order: every product's identity (its key's bytes) in the description index's order,
// read from that index alone (TTable::WalkIndexIdentities; product_walk.h reads it).
struct ProductOrder {
  std::string identities;  // one after another, each `identityBytes` long
  std::size_t identityBytes = 0;
  std::size_t entries = 0;
};

}  // namespace update
