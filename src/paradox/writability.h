#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "paradox/header.h"

// Whether a table family may be written, with one message for each reason it may not. Every write
// (store, rewrite, record lock, fill, emptying) and Table::CheckWritable ask here.
namespace paradox {

struct Family;

// RefusedError naming the .DB: the family is read-only (readOnlyReason says why) and cannot be
// `change`d ("written", "filled", "emptied").
[[noreturn]] void RefuseReadOnly(const Family& family, std::string_view change);

// RefusedError naming the file when its header carries a flag the original engine raises on a
// file that needs repair or is not ours to write: marked as needing a rebuild, indexes marked out
// of date, write-protected.
void CheckHeaderWritable(const Header& header);

// RefusedError naming the .DB when `which` ("a record", "record 7") of `size` bytes is not as wide
// as the table's records.
void CheckRecordSize(const Header& db, std::size_t size, std::string_view which = "a record");

// RefusedError naming the first unreadable index (only maintained ones with `maintainedOnly`):
// a write that would have to keep it up to date cannot be made. `what` says what was refused.
void RefuseUnreadableIndexes(const Family& family, bool maintainedOnly, const std::string& what);

}  // namespace paradox
