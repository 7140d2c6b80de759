#include <windows.h>

#include <system_error>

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
  const HANDLE handle =
      CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                  FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (NoRoom(error)) return false;
    Fail(error);
  }
  // The end of a file that is not sparse is allocated at once, without writing its bytes.
  LARGE_INTEGER end{};
  end.QuadPart = static_cast<LONGLONG>(bytes);
  DWORD error = 0;
  if (!SetFilePointerEx(handle, end, nullptr, FILE_BEGIN) || !SetEndOfFile(handle))
    error = GetLastError();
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
