#pragma once

#include <string>
#include <vector>

#include "paradox/header.h"

// The check of a header's fields beyond what ParseHeader refuses: every field of
// docs/paradox-format.md ("Header", "Extension block") against the values the original engine
// writes there. ParseHeader keeps to what reading needs; a value the original engine never writes
// reads here as damage, as another reader may take it at its word (pxlib counts a level-5 table
// wrongly, and loops on it, once byte 0x26 is no longer 0xFF).
namespace paradox {

// Adds one line naming the file, the offset and what the original engine writes there for each
// field of `header` that no table of that engine holds: to `problems` for a field whose meaning
// is known, to `notes` for a byte of unknown meaning that every such table holds alike.
void CheckHeaderFields(const Header& header, std::vector<std::string>& problems,
                       std::vector<std::string>& notes);

// The same for what the files of one family must agree on: `index`'s sort order with the .DB's,
// a secondary index's table version (0x2E) with the .DB's, and its index version (0x2F) with the
// .PX's 0x2C when the table has one (`primary` may be null).
void CheckFamilyHeaderFields(const Header& db, const Header* primary, const Header& index,
                             std::vector<std::string>& problems);

}  // namespace paradox
