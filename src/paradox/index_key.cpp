/*
 * Folds the text fields of case-insensitive index entries and compares stored entries with other
 * values. Folding works in place; where its outcome is uncertain, FoldEntry reports it and
 * FoldEntryForWrite throws. Comparing does not fold: it asks byte by byte whether the stored byte
 * could have come from the value, which still works where the exact folding is unknown. For an
 * index that does not fold, entries stay as they are and compare byte for byte.
 */
#include "paradox/index_key.h"

#include <algorithm>
#include <cstring>

#include "paradox/errors.h"
#include "paradox/key_order.h"

namespace paradox {
namespace {

bool IsLower(std::uint8_t c) { return c >= 'a' && c <= 'z'; }
bool IsUpper(std::uint8_t c) { return c >= 'A' && c <= 'Z'; }

}  // namespace

// An uncertain byte does not stop the loop, so the rest of the text is still folded. Under a
// byte-ordered sort 61 E9 62 (hex) becomes 41 E9 42 and the result is false; under another sort
// one letter makes it false and no byte changes.
bool FoldIndexText(std::span<std::uint8_t> text, bool byteOrderSort) {
  bool exact = true;
  for (std::uint8_t& c : text) {
    if (c >= 0x80) {
      exact = false;
    } else if (IsLower(c) || IsUpper(c)) {
      if (!byteOrderSort)
        exact = false;
      else if (IsLower(c))
        c = static_cast<std::uint8_t>(c - 'a' + 'A');
    }
  }
  return exact;
}

// Not symmetrical: text is the value before folding, entry the stored form. Under a byte-ordered
// sort text 'a' accepts only 'A', and text 'A' refuses a stored 'a'; under other sorts either
// letter matches either case.
bool MayBeFoldingOf(std::span<const std::uint8_t> text, std::span<const std::uint8_t> entry,
                    bool byteOrderSort) {
  if (text.size() != entry.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::uint8_t t = text[i];
    const std::uint8_t e = entry[i];
    if (t >= 0x80) {
      // Not known: an upper-half letter may fold to another upper-half byte or to a capital.
      if (e < 0x80 && !IsUpper(e)) return false;
    } else if (IsLower(t) || IsUpper(t)) {
      const auto upper = static_cast<std::uint8_t>(IsLower(t) ? t - 'a' + 'A' : t);
      const auto lower = static_cast<std::uint8_t>(upper - 'A' + 'a');
      if (e != upper && (byteOrderSort || e != lower)) return false;
    } else if (e != t) {
      return false;
    }
  }
  return true;
}

bool FoldsText(const SecondaryIndex& index) { return index.def.caseInsensitive; }

bool FoldEntry(const SecondaryIndex& index, std::span<std::uint8_t> entry, int fieldCount) {
  if (!FoldsText(index)) return true;
  const bool byteOrder = SortOrderIsByteOrder(index.xHeader);
  bool exact = true;
  std::size_t at = 0;
  // Stops at indexFields whatever fieldCount says, so the table key behind the indexed fields
  // keeps its exact bytes.
  for (int i = 0; i < fieldCount && i < index.indexFields; ++i) {
    const FieldDef& field = index.xHeader.fields[static_cast<std::size_t>(i)];
    const auto width = static_cast<std::size_t>(RecordWidth(field));
    if (at + width > entry.size()) break;
    // FoldIndexText stands left of && so that a later field is folded even after an earlier one
    // proved uncertain.
    if (field.type == FieldType::Alpha)
      exact = FoldIndexText(entry.subspan(at, width), byteOrder) && exact;
    at += width;
  }
  return exact;
}

void FoldEntryForWrite(const SecondaryIndex& index, std::span<std::uint8_t> entry) {
  if (!FoldsText(index)) return;
  const bool byteOrder = SortOrderIsByteOrder(index.xHeader);
  std::size_t at = 0;
  for (int i = 0; i < index.indexFields; ++i) {
    const FieldDef& field = index.xHeader.fields[static_cast<std::size_t>(i)];
    const auto width = static_cast<std::size_t>(RecordWidth(field));
    if (at + width > entry.size()) break;
    const auto text = entry.subspan(at, width);
    // Taken before the folding, which overwrites the text in place, so that the message shows the
    // value as given. A throw leaves earlier fields of entry already folded.
    const std::string shown = PrintableKeyText(text);
    if (field.type == FieldType::Alpha && !FoldIndexText(text, byteOrder)) {
      throw ValueRefusedError(
          index.xHeader.label,
          "the index \"" + index.def.name +
              "\" ignores letter case, and how the original engine folds the text \"" + shown +
              "\" under sort order '" + index.xHeader.sortOrderName + "' is not known exactly (" +
              (byteOrder ? "only that of characters below 128 is"
                         : "only that of digits, blanks and signs is") +
              "); nothing was written");
    }
    at += width;
  }
}

bool EntryListsValues(const SecondaryIndex& index, std::span<const std::uint8_t> entry,
                      const std::vector<std::size_t>& xOffsets,
                      std::span<const std::uint8_t> record,
                      const std::vector<std::size_t>& dbOffsets, int fieldCount) {
  const bool folds = FoldsText(index);
  const bool byteOrder = folds && SortOrderIsByteOrder(index.xHeader);
  for (int i = 0; i < fieldCount && i < index.indexFields; ++i) {
    const auto xf = static_cast<std::size_t>(i);
    const auto dbField = static_cast<std::size_t>(index.def.fields[xf]);
    const std::size_t width = xOffsets[xf + 1] - xOffsets[xf];
    // An entry or record too short for the field counts as no match instead of being read past its
    // end.
    if (xOffsets[xf + 1] > entry.size() || dbOffsets[dbField] + width > record.size()) return false;
    const auto stored = entry.subspan(xOffsets[xf], width);
    const auto value = record.subspan(dbOffsets[dbField], width);
    if (folds && index.xHeader.fields[xf].type == FieldType::Alpha) {
      if (!MayBeFoldingOf(value, stored, byteOrder)) return false;
    } else if (std::memcmp(value.data(), stored.data(), width) != 0) {
      return false;
    }
  }
  return true;
}

bool SameEntryKey(const SecondaryIndex& index, const std::vector<std::size_t>& xOffsets,
                  std::span<const std::uint8_t> stored, std::span<const std::uint8_t> probe,
                  std::size_t bytes) {
  if (stored.size() < bytes || probe.size() < bytes) return false;
  if (!FoldsText(index)) return std::memcmp(stored.data(), probe.data(), bytes) == 0;
  const bool byteOrder = SortOrderIsByteOrder(index.xHeader);
  for (std::size_t f = 0; f + 1 < xOffsets.size() && xOffsets[f] < bytes; ++f) {
    // The compared length may end inside a field: offsets 0, 10, 14 and bytes 12 compare bytes 0
    // to 9, then 10 and 11.
    const std::size_t end = std::min(xOffsets[f + 1], bytes);
    const auto a = stored.subspan(xOffsets[f], end - xOffsets[f]);
    const auto b = probe.subspan(xOffsets[f], end - xOffsets[f]);
    const bool text =
        static_cast<int>(f) < index.indexFields && index.xHeader.fields[f].type == FieldType::Alpha;
    // The probe goes in as the text and the stored entry as its folding, since MayBeFoldingOf
    // depends on that order. Fields past the indexed ones must match byte for byte, Alpha or not.
    if (text ? !MayBeFoldingOf(b, a, byteOrder) : std::memcmp(a.data(), b.data(), a.size()) != 0)
      return false;
  }
  return true;
}

}  // namespace paradox
