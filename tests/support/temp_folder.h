#pragma once

#include <filesystem>
#include <string_view>

namespace pelmarin_testing {

// A new, empty folder under the system's temporary folder that nobody else can have made, removed
// with everything in it.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& Path() const { return path_; }

  // Writes `bytes` to a file below the folder, making the folders on the way; returns its path.
  std::filesystem::path Write(const std::filesystem::path& relative, std::string_view bytes) const;

 private:
  std::filesystem::path path_;
};

}  // namespace pelmarin_testing
