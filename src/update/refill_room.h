#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "ibpt/lines.h"
#include "messages/message.h"
#include "update/undo_backup.h"

namespace paradox {
struct RefillRoom;
}
namespace tables {
class TTable;
}

// The room the update needs on the database's disk before it empties the NCM table: the refill
// with its store logs, and the reserve held meanwhile for what follows the refill (the put-back of
// the old table should the refill fail, or the product walk's logs). Worked out from the engine's
// upper bounds (paradox/room.h) with a margin; docs/decisions.md (Update) says why these figures.
namespace update {

struct RoomPlan {
  std::uint64_t free = 0;     // to be free before the refill's change, the reserve included
  std::uint64_t reserve = 0;  // held from before the emptying until the refill has ended
};

// The codes the refill stores for the lines of an IBPT table held in `lines` (its header first),
// in the order it stores them: each line's code, trimmed. A line the refill then skips (a value
// that is no number) is counted all the same, which can only make the figure larger.
std::vector<std::string> CodesToStore(const ibpt::Lines& lines);

// `refill`: the NCM table emptied and refilled from the file; `putBack`: emptied again and
// refilled with its old records; `productLogs`: the product walk's logs; `unit`: the file
// system's allocation unit.
RoomPlan PlanRoom(const paradox::RefillRoom& refill, const paradox::RefillRoom& putBack,
                  std::uint64_t productLogs, std::uint64_t unit);

// NoRoomError `kind` (UpdateNoRoom, UpdateRestoreNoRoom) naming the database folder, the room
// needed, the room free and the room missing.
[[noreturn]] void RefuseForRoom(messages::Id kind, const std::filesystem::path& folder,
                                std::uint64_t needed, std::uint64_t free);

// Before a restore empties the NCM table: refused (NoRoomError, nothing changed) when the
// database's disk has not the room to refill it with `records` and to rewrite the products' rates.
// `ncm` closed, `products` open; a table that cannot be opened to be measured is not refused
// here (the restore rebuilds it), nor one on a file system that does not tell its room.
void CheckRoomToRestore(tables::TTable& ncm, tables::TTable& products,
                        const std::vector<NcmBackupRecord>& records);

// A size for the operator, rounded up: "48 KiB", "1.3 MiB" (the decimal point as `separator`).
std::string RoomText(std::uint64_t bytes, char separator);

}  // namespace update
