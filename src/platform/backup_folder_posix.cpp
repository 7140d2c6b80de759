#include <cstdlib>

#include "platform/backup_folder.h"

namespace platform {

std::filesystem::path DefaultBackupFolder() {
  // A relative XDG_DATA_HOME is invalid and must be ignored, by the base-directory rules.
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  if (dataHome != nullptr && dataHome[0] == '/') {
    return std::filesystem::path(dataHome) / "pelmarin" / "backups";
  }
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') {
    return std::filesystem::path(home) / ".local" / "share" / "pelmarin" / "backups";
  }
  return {};
}

}  // namespace platform
