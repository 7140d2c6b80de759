/*
 * Resolves the folder to its real path, reads the whole mount table and leaves the choice of the
 * mount to LockReachFromMountInfo. When the table cannot be read or no mount holds the folder, the
 * answer is a local reach that carries the reason.
 */
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include "messages/system_reason.h"
#include "platform/lock_reach.h"

namespace platform {
namespace {

constexpr const char* kMountInfo = "/proc/self/mountinfo";

LockReach Unknown(messages::Message reason) {
  LockReach reach;
  reach.local = true;
  reach.unknownBecause = std::move(reason);
  return reach;
}

}  // namespace

LockReach FindLockReach(const std::filesystem::path& folder) {
  // The mount that matters is the one the folder's real path lies on, past every symbolic link.
  std::error_code error;
  std::filesystem::path resolved = std::filesystem::weakly_canonical(folder, error);
  // Each fallback resolves less: an absolute path may still hold symbolic links, and the folder
  // stands as given only when both calls fail.
  if (error) resolved = std::filesystem::absolute(folder, error);
  if (error) resolved = folder;

  // Cleared so that an older error is not reported as this one; a failure that sets no code
  // becomes EIO below.
  errno = 0;
  std::ifstream file(kMountInfo);
  std::ostringstream text;
  if (file) text << file.rdbuf();
  if (!file || file.bad()) {
    const int err = errno != 0 ? errno : EIO;
    return Unknown(messages::Say(messages::Id::MountsUnreadable,
                                 {{"file", kMountInfo},
                                  {"system", std::strerror(err)},
                                  {"reason", messages::PortugueseReason(err)}}));
  }
  if (std::optional<LockReach> reach = LockReachFromMountInfo(text.str(), resolved)) return *reach;
  return Unknown(messages::Say(messages::Id::MountsHoldNone, {{"file", kMountInfo}}));
}

}  // namespace platform
