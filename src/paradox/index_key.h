#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "paradox/family.h"

// The text of a case-insensitive secondary index (X flag 0x01) as the original engine stores it:
// folded, so that "Action Club" is listed as "ACTION CLUB". Reader, writer and check all build
// and compare entries through these calls. Rules and what is not known: docs/paradox-format.md,
// "Case-insensitive indexes".
namespace paradox {

// Folds the text of one Alpha field in place as the index stores it. Under the byte-ordered sort
// orders ('ascii', DBWINUS0) a-z become A-Z and every other byte below 0x80 stays; under the
// others only bytes that are neither letters nor above 0x7F are known to stay. False when a byte
// whose folding is not known was met (that byte is left as it was).
bool FoldIndexText(std::span<std::uint8_t> text, bool byteOrderSort);

// Whether `entry` may be the folding of `text` (same width): exact where the folding is known,
// lenient (any byte above 0x7F, or any letter of either case, as the sort order leaves open)
// where it is not.
bool MayBeFoldingOf(std::span<const std::uint8_t> text, std::span<const std::uint8_t> entry,
                    bool byteOrderSort);

// Whether the index stores its text folded.
bool FoldsText(const SecondaryIndex& index);

// Folds the leading `fieldCount` index fields of `entry` (laid out as the X record) where the
// index folds text. False when a byte's folding is not known (see FoldIndexText).
bool FoldEntry(const SecondaryIndex& index, std::span<std::uint8_t> entry, int fieldCount);

// As FoldEntry, but ValueRefusedError naming the index when the folding is not known exactly:
// for writes, which must store exactly what the original engine would.
void FoldEntryForWrite(const SecondaryIndex& index, std::span<std::uint8_t> entry);

// Whether the leading `fieldCount` index fields of `entry` list the values `record` (a table
// record) holds in them: byte for byte, or as their folding for a case-insensitive index.
bool EntryListsValues(const SecondaryIndex& index, std::span<const std::uint8_t> entry,
                      const std::vector<std::size_t>& xOffsets,
                      std::span<const std::uint8_t> record,
                      const std::vector<std::size_t>& dbOffsets, int fieldCount);

// Whether the first `bytes` bytes of two entries (X layout) agree: byte for byte, except that the
// text fields of a case-insensitive index agree when `stored` may be the folding of `probe`.
bool SameEntryKey(const SecondaryIndex& index, const std::vector<std::size_t>& xOffsets,
                  std::span<const std::uint8_t> stored, std::span<const std::uint8_t> probe,
                  std::size_t bytes);

}  // namespace paradox
