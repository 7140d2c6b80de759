#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "platform/version_info.h"

// The system's own calls, 8-bit variants, reading the VERSIONINFO resource compiled into the
// program.
namespace platform {

std::uint32_t FileVersionInfoSize(const std::string& fileName) {
  DWORD handle = 0;
  return GetFileVersionInfoSizeA(fileName.c_str(), &handle);
}

bool ReadFileVersionInfo(const std::string& fileName, std::uint32_t size, void* buffer) {
  return GetFileVersionInfoA(fileName.c_str(), 0, size, buffer) != FALSE;
}

bool QueryVersionValue(const void* buffer, const std::string& subBlock, const void** value,
                       std::uint32_t* length) {
  void* found = nullptr;
  UINT foundLength = 0;
  if (!VerQueryValueA(buffer, subBlock.c_str(), &found, &foundLength)) return false;
  *value = found;
  *length = foundLength;
  return true;
}

}  // namespace platform
