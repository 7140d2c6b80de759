#include "platform/lock_reach.h"

#include <algorithm>
#include <array>
#include <vector>

namespace platform {
namespace {

// FUSE clients of network shares that never pass a lock on to the server: the kernel keeps it.
constexpr std::array<std::string_view, 3> kLocalLockTypes = {"fuse.smbnetfs", "fuse.gvfsd-fuse",
                                                             "fuse.sshfs"};
// Options that keep a network file system's byte-range locks on the client, with the types they
// apply to: CIFS without byte-range locks to the server; NFS with its lock protocol off, or with
// POSIX locks handled locally (the locks this program takes are POSIX ones).
struct LocalLockOption {
  std::string_view option;
  std::array<std::string_view, 2> types;
};
constexpr std::array<LocalLockOption, 4> kLocalLockOptions = {{
    {"nobrl", {"cifs", "smb3"}},
    {"nolock", {"nfs", "nfs4"}},
    {"local_lock=all", {"nfs", "nfs4"}},
    {"local_lock=posix", {"nfs", "nfs4"}},
}};

std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t end = text.find(separator);
    parts.push_back(text.substr(0, end));
    if (end == std::string_view::npos) return parts;
    text.remove_prefix(end + 1);
  }
}

bool IsOctal(char c) { return c >= '0' && c <= '7'; }

// The kernel writes a blank, a tab, a line break and a backslash in a field as \ooo.
std::string Unescaped(std::string_view field) {
  std::string text;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && IsOctal(field[i + 1]) &&
        IsOctal(field[i + 2]) && IsOctal(field[i + 3])) {
      text.push_back(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                       (field[i + 3] - '0')));
      i += 3;
    } else {
      text.push_back(field[i]);
    }
  }
  return text;
}

// Whether `folder` (absolute, "/" between components, no trailing one) lies under `mountPoint`.
bool Holds(std::string_view mountPoint, std::string_view folder) {
  if (mountPoint == "/") return !folder.empty() && folder.front() == '/';
  if (!folder.starts_with(mountPoint)) return false;
  return folder.size() == mountPoint.size() || folder[mountPoint.size()] == '/';
}

struct MountLine {
  std::string mountPoint;
  std::string fileSystem;
  std::string source;
  std::vector<std::string_view> options;  // the mount's own, then the file system's
};

// "36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 - ext3 /dev/root rw,errors=continue": six fields,
// optional ones up to "-", then the type, the source and the file system's options.
std::optional<MountLine> ParseLine(std::string_view line) {
  const std::vector<std::string_view> fields = Split(line, ' ');
  const auto dash = std::find(fields.begin(), fields.end(), "-");
  if (fields.size() < 10 || dash - fields.begin() < 6 || fields.end() - dash < 4) {
    return std::nullopt;
  }
  MountLine mount;
  mount.mountPoint = Unescaped(fields[4]);
  mount.fileSystem = Unescaped(dash[1]);
  mount.source = Unescaped(dash[2]);
  if (mount.mountPoint.empty() || mount.mountPoint.front() != '/') return std::nullopt;
  for (std::string_view options : {fields[5], dash[3]}) {
    for (std::string_view option : Split(options, ',')) mount.options.push_back(option);
  }
  return mount;
}

std::string FolderText(const std::filesystem::path& folder) {
  std::string text = folder.lexically_normal().generic_string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace

std::optional<LockReach> LockReachFromMountInfo(std::string_view mountInfo,
                                                const std::filesystem::path& folder) {
  const std::string folderText = FolderText(folder);
  std::optional<MountLine> best;
  for (std::string_view line : Split(mountInfo, '\n')) {
    std::optional<MountLine> mount = ParseLine(line);
    if (!mount || !Holds(mount->mountPoint, folderText)) continue;
    if (!best || mount->mountPoint.size() >= best->mountPoint.size()) best = std::move(mount);
  }
  if (!best) return std::nullopt;

  LockReach reach;
  reach.mountPoint = best->mountPoint;
  reach.fileSystem = best->fileSystem;
  reach.source = best->source;
  if (std::find(kLocalLockTypes.begin(), kLocalLockTypes.end(), reach.fileSystem) !=
      kLocalLockTypes.end()) {
    reach.local = true;
    return reach;
  }
  for (const LocalLockOption& rule : kLocalLockOptions) {
    const bool ofType =
        std::find(rule.types.begin(), rule.types.end(), reach.fileSystem) != rule.types.end();
    if (ofType &&
        std::find(best->options.begin(), best->options.end(), rule.option) != best->options.end()) {
      reach.local = true;
      reach.option = rule.option;
      return reach;
    }
  }
  return reach;
}

}  // namespace platform
