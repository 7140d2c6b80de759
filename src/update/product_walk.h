#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "messages/message.h"
#include "update/lists.h"
#include "update/product_order.h"
#include "update/tax_update.h"

namespace tables {
class TTable;
}

// The update's product walk. The products are read, and their new rates written, in the order
// they are stored (large sequential reads, each block read and written once, slice by slice),
// while the log and the progress list keep the order of the description index, taken from that
// index's own blocks. What a product needs for its log line is kept in memory until the end.
namespace update {

// Reads the order from `products`, open with every other writer kept out (so that it holds until
// the walk), in one pass over the index's blocks in large reads. UpdateError when the index names
// products by keys of two lengths; what WalkIndexIdentities refuses otherwise (an index that
// cannot lead to every product).
ProductOrder ReadProductOrder(tables::TTable& products);

// The same order gathered from a pass someone else makes over the index (TTable::CheckWhole):
// each call appends one identity to `order`, which is emptied now. UpdateError as
// ReadProductOrder for keys of two lengths.
std::function<void(std::string_view)> GatherProductOrder(ProductOrder& order);

struct ProductWalkTables {
  tables::TTable& tbCadNCM;  // the refilled NCM table, open
  tables::TTable& tbCadpro;  // the products, open with every other writer kept out
  // The order read when the products were opened, which the walk takes; read by the walk itself
  // when not given.
  ProductOrder* order = nullptr;
  // The NCM table's records as the update just stored (or read) them, which the walk searches
  // instead of reading the table back; searched in the table when not given.
  const NcmRatesByKey* ncmRates = nullptr;
};

// Copies the four percentages of each product's NCM code into it, then logs every product in
// description order exactly as a walk in that order logs it, updating `result`'s counters and
// problems. `stopRequested` is asked between two products. `undoSteps` ends the texts of a failure
// and of a stop: what undoes the update.
//
// On a failure (ProductWalkError) or a stop (UpdateInterruptedError) the log shows the lines of
// the products the walk had reached, in description order, with an "OK" line exactly for those
// whose new rates are on the disk (and those that needed no write); the text names the product
// the walk stopped at and how many products hold their new rates. Every rewrite is on the disk
// before the first line is logged. The product table is closed when the walk ends (also on a
// stop), left open when it fails. Returns how many products were rewritten (0: nothing was
// written to the product table).
std::uint64_t UpdateProductsInStoredOrder(const ProductWalkTables& tables, ProgressList& lb1,
                                          LogList& lb2, UpdateResult& result,
                                          const std::function<bool()>& stopRequested,
                                          const messages::Message& undoSteps);

}  // namespace update
