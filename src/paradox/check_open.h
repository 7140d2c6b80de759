#pragma once

#include <string>
#include <vector>

#include "paradox/table.h"

// The integrity check of check.h, made through a family this process already has open
// (Table::Check), not through an opening of its own.
namespace paradox {

struct Family;

struct SecondaryIndex;

// CheckTable's problems for `family`, open as `open`, read through the family's files and their
// memory; `visit`, when set, gets every record of the .DB as the data walk meets it, and
// `visitIdentity` every entry's record identity of `order` (an index of `family`) as the walk
// of its X file meets it. The caller holds the write lock's region for the whole check. A clean
// check settles a chain check the opening left to the first pass.
std::vector<std::string> CheckOpenFamily(Family& family, Table& open, const RecordVisit& visit,
                                         std::vector<std::string>* notes,
                                         const SecondaryIndex* order = nullptr,
                                         const RecordVisit& visitIdentity = {});

}  // namespace paradox
