/*
 * Ties a folder on disk to an object's lifetime: MakeFolder creates it for the constructor, Write
 * fills it and the destructor removes the whole tree.
 */
#include "support/temp_folder.h"

#include <stdlib.h>

#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>

namespace pelmarin_testing {

namespace fs = std::filesystem;

namespace {

// Windows has no mkdtemp: create_directory fails on a name already taken, so a fresh random name
// is tried until one is ours.
fs::path MakeFolder() {
  const fs::path base = fs::temp_directory_path();
#ifdef _WIN32
  std::random_device seed;
  std::mt19937_64 random(seed());
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path path = base / ("pelmarin-" + std::to_string(random() % 1000000000));
    std::error_code ec;
    if (fs::create_directory(path, ec)) return path;
  }
  throw std::runtime_error("cannot make a temporary folder under " + base.string());
#else
  std::string pattern = (base / "pelmarin-XXXXXX").string();
  // mkdtemp replaces the six X in place, so `pattern` holds the real path only after this call.
  if (::mkdtemp(pattern.data()) == nullptr)
    throw std::runtime_error("mkdtemp failed under " + base.string());
  return pattern;
#endif
}

}  // namespace

TempFolder::TempFolder() : path_(MakeFolder()) {}

TempFolder::~TempFolder() {
  // The error_code overload reports failure without throwing; an exception leaving a destructor
  // would end the test program.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

fs::path TempFolder::Write(const fs::path& relative, std::string_view bytes) const {
  const fs::path file = path_ / relative;
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A failed open or write shows up here at the latest; left to the stream's destructor, a failed
  // flush would go unnoticed.
  if (!out.flush()) throw std::runtime_error("cannot write " + file.string());
  return file;
}

}  // namespace pelmarin_testing
