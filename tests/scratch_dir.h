#pragma once

#include <stdlib.h>

#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>

namespace pelmarin_testing {

// A new, empty folder under the system's temporary folder, named PREFIX-XXXXXX; nobody else can
// have made it. Windows has no mkdtemp: create_directory fails on a name already taken, so a fresh
// random name is tried until one is ours.
inline std::filesystem::path MakeScratchDir(const std::string& prefix) {
  const std::filesystem::path base = std::filesystem::temp_directory_path();
#ifdef _WIN32
  std::random_device seed;
  std::mt19937_64 random(seed());
  for (int attempt = 0; attempt < 100; ++attempt) {
    const auto path = base / (prefix + "-" + std::to_string(random() % 1000000000));
    std::error_code ec;
    if (std::filesystem::create_directory(path, ec)) return path;
  }
  throw std::runtime_error("cannot make a scratch folder under " + base.string());
#else
  std::string pattern = (base / (prefix + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed under " + base.string());
  return pattern;
#endif
}

}  // namespace pelmarin_testing
