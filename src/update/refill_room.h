#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "update/lists.h"

namespace paradox {
struct RefillRoom;
}

// The room the update needs on the database's disk before it empties the NCM table: the refill
// with its store logs, and the reserve held meanwhile for what follows the refill (the put-back of
// the old table should the refill fail, or the product walk's logs). Worked out from the engine's
// upper bounds (paradox/room.h) with a margin; docs/decisions.md (Update) says why these figures.
namespace update {

struct RoomPlan {
  std::uint64_t free = 0;     // to be free before the emptying, the reserve included
  std::uint64_t reserve = 0;  // held from before the emptying until the refill has ended
};

// The codes the refill stores for the lines of an IBPT table held in `lines` (its header first),
// in the order it stores them: each line's code, trimmed. A line the refill then skips (a value
// that is no number) is counted all the same, which can only make the figure larger.
std::vector<std::string> CodesToStore(const ProgressList& lines);

// `refill`: the NCM table emptied and refilled from the file; `putBack`: emptied again and
// refilled with its old records; `productLogs`: the product walk's logs; `unit`: the file
// system's allocation unit.
RoomPlan PlanRoom(const paradox::RefillRoom& refill, const paradox::RefillRoom& putBack,
                  std::uint64_t productLogs, std::uint64_t unit);

// A size for the operator, rounded up: "48 KiB", "1.3 MiB" (the decimal point as `separator`).
std::string RoomText(std::uint64_t bytes, char separator);

}  // namespace update
