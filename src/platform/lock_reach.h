#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "messages/message.h"

// Whether the byte-range locks this program takes on a file reach the file server, where the other
// workstations' programs would meet them. Some network mounts keep them on this computer alone:
// a lock taken there stops nobody elsewhere, and nobody elsewhere stops it.
namespace platform {

struct LockReach {
  // The locks stay on this computer (or nothing here can tell that they do not).
  bool local = false;
  // The mount the folder lies on, as the system lists it; empty on Windows and when the mounts
  // cannot be read.
  std::string mountPoint;
  std::string fileSystem;  // the mount's type: "fuse.smbnetfs", "cifs", "nfs4", "ext4"
  std::string source;      // what is mounted: "//server/share", "server:/export", "/dev/sda1"
  // What keeps the locks local: the mount option ("nobrl", "local_lock=all", "nolock"); empty
  // when the type alone does (a FUSE client that never passes locks on).
  std::string option;
  // Set when the mounts could not be read: why (messages::Id::SystemReason). The locks are then
  // taken as local, since nothing shows that they are not.
  std::optional<messages::Message> unknownBecause;
};

// From the text of /proc/self/mountinfo and a folder's absolute path with every symbolic link
// resolved. The folder's mount is the one whose mount point is the longest whole-component prefix
// of it; of equal mount points the later line wins (a mount over another). Escapes in the fields
// (\040 for a blank) are decoded. nullopt when no line's mount point holds the folder; lines that
// do not parse are passed over.
std::optional<LockReach> LockReachFromMountInfo(std::string_view mountInfo,
                                                const std::filesystem::path& folder);

// For `folder` on this computer. POSIX: its resolved path against /proc/self/mountinfo (a part of
// the path that does not exist yet is taken as it stands); unreadable mounts give `local` with
// `unknownBecause`. Windows: never local, since its share modes and locks are the server's.
LockReach FindLockReach(const std::filesystem::path& folder);

}  // namespace platform
