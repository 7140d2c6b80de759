/*
 * Builds the path from LOCALAPPDATA alone and creates no folder; an unset or empty variable gives
 * an empty path.
 */
#include <cstdlib>

#include "platform/backup_folder.h"

namespace platform {

std::filesystem::path DefaultBackupFolder() {
  const wchar_t* localAppData = _wgetenv(L"LOCALAPPDATA");
  if (localAppData == nullptr || localAppData[0] == L'\0') return {};
  return std::filesystem::path(localAppData) / L"Pelmarin" / L"backups";
}

}  // namespace platform
