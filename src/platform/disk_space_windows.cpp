#include <windows.h>

#include <algorithm>
#include <system_error>
#include <vector>

#include "platform/disk_space.h"

namespace platform {
namespace {

bool NoRoom(DWORD error) { return error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL; }

[[noreturn]] void Fail(DWORD error) {
  throw std::system_error(static_cast<int>(error), std::system_category());
}

// The folder's volume serial number; false when it cannot be had.
bool VolumeOf(const std::filesystem::path& path, DWORD& serial) {
  const HANDLE handle =
      CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool known = GetFileInformationByHandle(handle, &info) != 0;
  CloseHandle(handle);
  serial = info.dwVolumeSerialNumber;
  return known;
}

}  // namespace

DiskSpace FreeSpace(const std::filesystem::path& folder) {
  ULARGE_INTEGER available{};
  if (!GetDiskFreeSpaceExW(folder.c_str(), &available, nullptr, nullptr)) Fail(GetLastError());
  DiskSpace space{available.QuadPart, 4096};
  // The cluster size is asked of the volume's root; a share that does not say keeps 4 KiB.
  wchar_t root[MAX_PATH + 1] = {};
  DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, clusters = 0;
  if (GetVolumePathNameW(folder.c_str(), root, MAX_PATH) &&
      GetDiskFreeSpaceW(root, &sectorsPerCluster, &bytesPerSector, &freeClusters, &clusters) &&
      sectorsPerCluster != 0 && bytesPerSector != 0) {
    space.unit = std::uint64_t{sectorsPerCluster} * bytesPerSector;
  }
  return space;
}

bool SameFileSystem(const std::filesystem::path& a, const std::filesystem::path& b) {
  DWORD first = 0, second = 0;
  return VolumeOf(a, first) && VolumeOf(b, second) && first == second;
}

bool SpaceReserve::Take(const std::filesystem::path& file, std::uint64_t bytes) {
  Release();
  DeleteFileW(file.c_str());
  // Asked first, so that room that is not there is not written until the disk is full.
  ULARGE_INTEGER available{};
  if (GetDiskFreeSpaceExW(file.parent_path().c_str(), &available, nullptr, nullptr) &&
      available.QuadPart < bytes) {
    return false;
  }
  const HANDLE handle =
      CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                  FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (NoRoom(error)) return false;
    Fail(error);
  }
  // Written, not only lengthened: a share or an emulated file system may keep a lengthened file
  // sparse, and a reserve is small (the room of one table's refill).
  DWORD error = 0;
  std::vector<char> zeros(std::size_t{1} << 20, 0);
  for (std::uint64_t at = 0; at < bytes && error == 0;) {
    const auto length = static_cast<DWORD>(std::min<std::uint64_t>(zeros.size(), bytes - at));
    DWORD written = 0;
    if (!WriteFile(handle, zeros.data(), length, &written, nullptr) || written == 0) {
      error = GetLastError();
      if (error == 0) error = ERROR_DISK_FULL;
    }
    at += written;
  }
  CloseHandle(handle);
  if (error != 0) {
    DeleteFileW(file.c_str());
    if (NoRoom(error)) return false;
    Fail(error);
  }
  file_ = file;
  return true;
}

void SpaceReserve::Release() noexcept {
  if (file_.empty()) return;
  DeleteFileW(file_.c_str());
  file_.clear();
}

}  // namespace platform
