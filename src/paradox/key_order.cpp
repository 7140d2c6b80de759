/*
 * Decides how the keys of a sorted file are ordered, and compares or finds them. KeyOrdering turns
 * the leading fields into byte segments and notes whether the header's sort order is plain byte
 * order; CompareKeys and ByteOrderIsExact then work from that Ordering alone. FindKeyInBlock takes
 * no Ordering: it needs equality, and uses byte order just as a shortcut.
 */
#include "paradox/key_order.h"

#include <cstring>

#include "paradox/errors.h"

namespace paradox {
namespace {

bool IsByteOrderSort(std::string_view sortOrderName) {
  std::string upper(sortOrderName);
  for (char& c : upper) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
  return upper == "ASCII" || upper == "DBWINUS0";
}

// Text whose order is the byte order under every sort order: digits, blanks and . - /, then the
// padding zeros (a blank field is all zeros).
bool PlainCodeText(std::span<const std::uint8_t> bytes) {
  std::size_t i = 0;
  for (; i < bytes.size() && bytes[i] != 0; ++i) {
    const std::uint8_t c = bytes[i];
    const bool ok = (c >= '0' && c <= '9') || c == ' ' || c == '.' || c == '-' || c == '/';
    if (!ok) return false;
  }
  // Bytes behind the first zero must be zeros too: 31 32 00 00 (hex) passes, 31 00 32 00 does not.
  for (; i < bytes.size(); ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

}  // namespace

bool SortOrderIsByteOrder(const Header& header) {
  if (header.sortOrderName.empty()) return header.sortOrder == 0x00;
  return IsByteOrderSort(header.sortOrderName);
}

Ordering KeyOrdering(const Header& file, int fieldCount, std::string label) {
  Ordering o;
  o.label = std::move(label);
  if (!SortOrderIsByteOrder(file)) o.text = Ordering::Text::CodesOnly;
  int at = 0;
  for (int i = 0; i < fieldCount; ++i) {
    const FieldDef& f = file.fields[static_cast<std::size_t>(i)];
    // Segments lie end to end, so widths 4 and 10 give offsets 0 and 4 and a total width of 14.
    o.segments.push_back({at, RecordWidth(f), f.type == FieldType::Alpha});
    at += RecordWidth(f);
  }
  o.width = at;
  return o;
}

bool ByteOrderIsExact(const Ordering& ordering, std::span<const std::uint8_t> key) {
  if (ordering.text == Ordering::Text::ByteOrder) return true;
  for (const KeySegment& s : ordering.segments) {
    const auto at = static_cast<std::size_t>(s.offset);
    const auto width = static_cast<std::size_t>(s.width);
    // A key may cover just the leading segments; the test ends at the first one it does not hold
    // in full.
    if (at + width > key.size()) break;
    if (s.text && !PlainCodeText(key.subspan(at, width))) return false;
  }
  return true;
}

int CompareKeys(const Ordering& ordering, std::span<const std::uint8_t> a,
                std::span<const std::uint8_t> b) {
  // Field by field: a later field's text is not asked about once an earlier field decides.
  for (const KeySegment& s : ordering.segments) {
    const auto fa =
        a.subspan(static_cast<std::size_t>(s.offset), static_cast<std::size_t>(s.width));
    const auto fb =
        b.subspan(static_cast<std::size_t>(s.offset), static_cast<std::size_t>(s.width));
    // Both texts are tested before their bytes are compared, so even two equal keys throw when
    // their text is not plain. Both spans must cover the ordering's whole width, as subspan does
    // not check.
    if (s.text && ordering.text != Ordering::Text::ByteOrder) {
      for (const auto& f : {fa, fb}) {
        if (!PlainCodeText(f)) {
          throw ValueRefusedError(ordering.label,
                                  "the text key \"" + PrintableKeyText(f) +
                                      "\" cannot be placed exactly in this order (only digits, "
                                      "blanks and . - / can); nothing was written");
        }
      }
    }
    const int c = std::memcmp(fa.data(), fb.data(), fa.size());
    if (c != 0) return c;
  }
  return 0;
}

int FindKeyInBlock(std::span<const std::uint8_t> records, std::size_t recordSize,
                   std::span<const std::uint8_t> key) {
  const int count = static_cast<int>(records.size() / recordSize);
  const auto at = [&](int i) { return records.data() + static_cast<std::size_t>(i) * recordSize; };
  int low = 0, high = count;
  while (low < high) {
    const int mid = (low + high) / 2;
    const int c = std::memcmp(at(mid), key.data(), key.size());
    if (c == 0) return mid;
    if (c < 0)
      low = mid + 1;
    else
      high = mid;
  }
  // A miss above proves nothing when the sort order differs from byte order. With records "a", "B"
  // and key "a", mid is 1, 'B' (42 hex) is below 'a' (61 hex), low becomes 2 and the halving ends,
  // though record 0 matches.
  for (int i = 0; i < count; ++i) {
    if (std::memcmp(at(i), key.data(), key.size()) == 0) return i;
  }
  return -1;
}

std::string PrintableKeyText(std::span<const std::uint8_t> bytes) {
  std::string out;
  for (const std::uint8_t c : bytes) {
    if (c == 0) break;
    out.push_back(c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?');
  }
  return out;
}

}  // namespace paradox
