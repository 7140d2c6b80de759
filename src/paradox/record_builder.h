#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "paradox/family.h"
#include "paradox/header.h"

// What a store writes besides the caller's bytes: the autoincrement values of a table record and
// the X entry that lists it in a secondary index. A store one by one and a fill in one pass build
// both here, so the files they write cannot differ.
namespace paradox {

// Gives every blank Autoinc field of `record` the next value of the table's counter (db.autoInc),
// and raises the counter to any value already given. RefusedError when the counter is exhausted.
void AssignAutoinc(Header& db, const std::vector<std::size_t>& offsets,
                   std::span<std::uint8_t> record);

// The X entry of a table record (fields at `offsets`): its indexed fields, its key fields, the
// block hint. Text is folded as the index stores it; a folding that is not known exactly is
// refused, unless `foldedExactly` is given (finding an entry already stored, whose folding the
// original engine chose): it then says whether the entry's text is certain. FormatError when the
// X file's record size disagrees with the fields.
std::vector<std::uint8_t> BuildIndexEntry(const Header& db, const SecondaryIndex& index,
                                          const std::vector<std::size_t>& offsets,
                                          std::span<const std::uint8_t> record, std::uint16_t block,
                                          bool* foldedExactly = nullptr);

// The leading `fieldCount` indexed fields of a table record (fields at `offsets`) as the index's
// entries begin: a search's probe. Text is folded where the index folds it; `foldedExactly` says
// whether that folding is certain.
std::vector<std::uint8_t> IndexedValues(const SecondaryIndex& index,
                                        const std::vector<std::size_t>& offsets,
                                        std::span<const std::uint8_t> record, int fieldCount,
                                        bool& foldedExactly);

}  // namespace paradox
