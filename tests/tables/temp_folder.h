/*
 * Ties a scratch directory's lifetime to an object, so files a test writes through it vanish at
 * scope exit.
 */
#pragma once

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "scratch_dir.h"

namespace tables::testing_support {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempFolder {
 public:
  TempFolder() : path_(pelmarin_testing::MakeScratchDir("pelmarin-tables")) {}
  ~TempFolder() {
    std::error_code ec;
    // The error_code overload reports failure without throwing; an exception leaving this
    // destructor would terminate the test program.
    std::filesystem::remove_all(path_, ec);
  }
  // A copy's destructor would delete the folder while the original still uses it.
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& Path() const { return path_; }

  void Write(const std::filesystem::path& relative, const std::string& content) const {
    // For "a/b.csv" this creates "a"; a bare name needs no new folder.
    std::filesystem::create_directories((path_ / relative).parent_path());
    std::ofstream out(path_ / relative, std::ios::binary);
    out << content;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace tables::testing_support
