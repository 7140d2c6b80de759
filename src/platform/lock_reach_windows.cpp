#include "platform/lock_reach.h"

namespace platform {

// A Windows workstation's share modes and byte-range locks on a file of a share are the server's
// own: every other workstation meets them.
LockReach FindLockReach(const std::filesystem::path& /*folder*/) { return LockReach{}; }

}  // namespace platform
