#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tables {
class TTable;
}

// The integrity check of a table the update or the restore is about to change, before the first
// change: a table whose check fails is refused whole, where a change part-way would stop at the
// damage and leave the shop between two states.
namespace update {

enum class ChangeKind { Update, Restore };

// The problems the engine's integrity check finds in `table`'s family (the .DB, the .PX, every
// secondary index and BLOB file), each a line naming the file; empty when it is clean. Reads
// the family whole, sharing it with every other reader; the component may stand open.
std::vector<std::string> TableProblems(const tables::TTable& table);

// Throws DamagedTableError naming the file, the first problem, how many more there are and what
// to do, when TableProblems finds any; `kind` words what was refused.
void RefuseDamagedTable(const tables::TTable& table, ChangeKind kind);

// The same refusal from the check made through `table`'s own open (TTable::CheckWhole), for a
// table this program holds for sole use or with every other writer kept out: every file read
// once, in large reads, and `atRecord` called for every record the check's pass meets (what the
// caller gathers from a table the check refuses is not to be used).
// `visitIdentity` gets the entries of the index `orderOf` as TTable::CheckWhole gives them.
void RefuseDamagedOpenTable(tables::TTable& table, ChangeKind kind,
                            const std::function<void()>& atRecord = {},
                            const std::string& orderOf = {},
                            const std::function<void(std::string_view)>& visitIdentity = {});

// The same refusal for `problems` already found (the open's own, when the table cannot be opened).
[[noreturn]] void ThrowDamagedTable(const tables::TTable& table, ChangeKind kind,
                                    const std::vector<std::string>& problems);

}  // namespace update
