#include "update/database_path.h"

#include "platform/registry.h"

namespace update {

std::string ReadDatabasePath() {
  std::string path;
  platform::ReadRegistryString(kRegistryKey, kRegistryValue, path);
  return path;
}

}  // namespace update
