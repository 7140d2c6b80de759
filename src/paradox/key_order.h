#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "paradox/header.h"

// The order of the keys of a sorted file (the .DB of a keyed table, an X file, and the trees over
// them): which leading fields form the key, when comparing their bytes gives the sort order's
// order, and the comparison itself. Reader, writer, fill and check order keys through here alone.
namespace paradox {

struct KeySegment {
  int offset = 0;
  int width = 0;
  bool text = false;  // Alpha: its order depends on the sort order and the index flags
};

// How records of a sorted file compare: their leading key fields, in order.
struct Ordering {
  std::vector<KeySegment> segments;
  int width = 0;  // bytes of the leading key
  // Text under sort orders whose weights are not published ('intl', ANSI*) is only known to be in
  // byte order when it holds digits, blanks and . - / alone (then its zero padding). A
  // case-insensitive index's text is compared folded (index_key.h), and folded text of a
  // byte-ordered sort is in byte order.
  enum class Text { ByteOrder, CodesOnly };
  Text text = Text::ByteOrder;
  std::string label;  // for messages: the file (and index) whose order this is
};

// True when the sort order named in a header orders text by code-page byte value ('ascii',
// DBWINUS0, letter case of the name ignored; level 3 headers carry no name, their byte 0 is ascii).
bool SortOrderIsByteOrder(const Header& header);

// The order of the leading `fieldCount` fields of the file's records: a .DB's key fields, an X
// file's indexed fields followed by the fields that identify the table record.
Ordering KeyOrdering(const Header& file, int fieldCount, std::string label);

// Whether comparing the bytes of `key` (laid out as the file's records, as many leading segments
// as it covers) with another key that passes this test orders them as the sort order does.
bool ByteOrderIsExact(const Ordering& ordering, std::span<const std::uint8_t> key);

// <0, 0, >0 like memcmp over the key; ValueRefusedError naming the key when a text field cannot be
// ordered exactly (see ByteOrderIsExact): a write never guesses where a key goes.
int CompareKeys(const Ordering& ordering, std::span<const std::uint8_t> a,
                std::span<const std::uint8_t> b);

// The record among `records` (the live records of one data block, `recordSize` bytes each, kept in
// key order) whose leading key.size() bytes equal `key`; -1 when none does. A block in byte order
// is searched by halves; the records are then read one by one, so that a block whose text the
// sort order places otherwise still gives its record.
int FindKeyInBlock(std::span<const std::uint8_t> records, std::size_t recordSize,
                   std::span<const std::uint8_t> key);

// A key's text for a message: up to its first NUL, bytes outside printable ASCII shown as '?'.
std::string PrintableKeyText(std::span<const std::uint8_t> bytes);

}  // namespace paradox
