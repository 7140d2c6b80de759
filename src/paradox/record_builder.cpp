/*
 * Fills in the autoincrement values of a table record and builds from its fields the index entries
 * that list it, or the probes that search for them. AssignAutoinc changes the record, so it must
 * run before an entry is built, or an indexed or key Autoinc field would be listed as blank. Text
 * is folded last, once the fields stand in the order the index stores them.
 */
#include "paradox/record_builder.h"

#include <algorithm>

#include "paradox/errors.h"
#include "paradox/field_codec.h"
#include "paradox/index_key.h"

namespace paradox {
namespace {

void AppendField(std::vector<std::uint8_t>& out, const std::vector<std::size_t>& offsets,
                 std::span<const std::uint8_t> record, int field) {
  const auto f = static_cast<std::size_t>(field);
  out.insert(out.end(), record.begin() + static_cast<std::ptrdiff_t>(offsets[f]),
             record.begin() + static_cast<std::ptrdiff_t>(offsets[f + 1]));
}

}  // namespace

void AssignAutoinc(Header& db, const std::vector<std::size_t>& offsets,
                   std::span<std::uint8_t> record) {
  for (std::size_t i = 0; i < db.fields.size(); ++i) {
    if (db.fields[i].type != FieldType::Autoinc) continue;
    auto field = record.subspan(offsets[i], 4);
    if (IsAllZero(field)) {
      // The limit is the largest std::int32_t, so the increment below cannot overflow.
      if (db.autoInc >= 2147483647)
        throw RefusedError(db.label, "the autoincrement counter is exhausted");
      db.autoInc += 1;
      PutFeInt(field, db.autoInc);
    } else {
      // A given value moves the counter up, never down: with the counter at 7, a blank field gets
      // 8, a given 20 makes the next blank 21, and a given 3 changes nothing.
      db.autoInc = std::max<std::int32_t>(db.autoInc, static_cast<std::int32_t>(GetFeInt(field)));
    }
  }
}

std::vector<std::uint8_t> BuildIndexEntry(const Header& db, const SecondaryIndex& index,
                                          const std::vector<std::size_t>& offsets,
                                          std::span<const std::uint8_t> record, std::uint16_t block,
                                          bool* foldedExactly) {
  std::vector<std::uint8_t> out;
  out.reserve(index.xHeader.recordSize);
  for (const int f : index.def.fields) AppendField(out, offsets, record, f);
  for (int i = 0; i < db.keyFields; ++i) AppendField(out, offsets, record, i);
  out.resize(out.size() + 2);
  PutFeInt(std::span<std::uint8_t>(out).last(2), block);
  // For example, 10 indexed bytes, a 4-byte key and the 2-byte block hint need a record size of
  // 16.
  if (out.size() != index.xHeader.recordSize) {
    throw FormatError(index.xHeader.label, "record size disagrees with the fields it indexes");
  }
  if (foldedExactly != nullptr) {
    *foldedExactly = FoldEntry(index, out, index.indexFields);
  } else {
    FoldEntryForWrite(index, out);
  }
  return out;
}

std::vector<std::uint8_t> IndexedValues(const SecondaryIndex& index,
                                        const std::vector<std::size_t>& offsets,
                                        std::span<const std::uint8_t> record, int fieldCount,
                                        bool& foldedExactly) {
  std::vector<std::uint8_t> out;
  for (int i = 0; i < fieldCount; ++i)
    AppendField(out, offsets, record, index.def.fields[static_cast<std::size_t>(i)]);
  // The probe carries neither the table key nor the block hint, so it can match just the front of
  // an entry.
  foldedExactly = FoldEntry(index, out, fieldCount);
  return out;
}

}  // namespace paradox
