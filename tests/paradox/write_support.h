#pragma once

#ifdef PELMARIN_HAVE_PXLIB
extern "C" {
#include <paradox.h>
}
#endif
#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scratch_dir.h"

#include "paradox/check.h"
#include "paradox/table.h"

// Helpers of the writer's tests: scratch folders, fixture families copied before any write, the
// bytes of a whole family (to prove a refused write changed nothing) and pxlib as an independent
// reader of what we wrote (where pxlib is built: not for Windows).
namespace paradox::testing {

inline const std::filesystem::path kFixtures = std::filesystem::path(PELMARIN_FIXTURES) / "paradox";

class ScratchFolder {
 public:
  ScratchFolder() : path_(pelmarin_testing::MakeScratchDir("pelmarin-write")) {}
  ~ScratchFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Another process that holds something on a table until told to go: `hold` runs in the child,
// which then reports back and waits.
#ifdef _WIN32
// Windows' share modes and byte-range locks belong to the handle, not to the process, so `hold`
// runs here on handles of its own and meets our opens and locks as another process's would. What
// it holds stays with the variables it assigned, so each test declares them with the object.
class OtherProcess {
 public:
  explicit OtherProcess(const std::function<void()>& hold) {
    try {
      hold();
      held_ = true;
    } catch (...) {
      held_ = false;
    }
  }
  bool held() const { return held_; }

 private:
  bool held_ = false;
};
#else
class OtherProcess {
 public:
  explicit OtherProcess(const std::function<void()>& hold) {
    int ready[2], release[2];
    if (::pipe(ready) != 0 || ::pipe(release) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      char status = 'y';
      try {
        hold();
      } catch (...) {
        status = 'n';
      }
      (void)!::write(ready[1], &status, 1);
      char go;
      (void)!::read(release[0], &go, 1);
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_ = release[1];
    char status = 'n';
    (void)!::read(ready[0], &status, 1);
    ::close(ready[0]);
    held_ = status == 'y';
  }
  ~OtherProcess() {
    ::close(release_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  bool held() const { return held_; }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool held_ = false;
};
#endif

inline std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Copies every file of the family `stem` (letter case ignored) from a fixture folder.
inline void CopyFamily(const std::string& fixtureFolder, const std::string& stem, const std::filesystem::path& to) {
  for (const auto& entry : std::filesystem::directory_iterator(kFixtures / fixtureFolder)) {
    if (Lower(entry.path().stem().string()) != Lower(stem)) continue;
    const auto target = to / entry.path().filename();
    std::filesystem::copy_file(entry.path(), target);
    std::filesystem::permissions(target, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
  }
}

inline std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::map<std::string, std::string> FolderBytes(const std::filesystem::path& folder) {
  std::map<std::string, std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    out[entry.path().filename().string()] = ReadAll(entry.path());
  }
  return out;
}

#ifdef PELMARIN_HAVE_PXLIB
// Records as pxlib reads them (raw record bytes), sorted so that block order does not matter.
inline std::vector<std::string> PxlibRecords(const std::filesystem::path& db) {
  std::vector<std::string> records;
  pxdoc_t* doc = PX_new();
  if (PX_open_file(doc, db.c_str()) < 0) {
    ADD_FAILURE() << "pxlib cannot open " << db;
    PX_delete(doc);
    return records;
  }
  const int size = PX_get_recordsize(doc);
  std::vector<char> buffer(static_cast<std::size_t>(size));
  const int count = PX_get_num_records(doc);
  for (int i = 0; i < count; ++i) {
    if (PX_get_record(doc, i, buffer.data()) == nullptr) {
      ADD_FAILURE() << "pxlib cannot read record " << i << " of " << db;
      break;
    }
    records.emplace_back(buffer.begin(), buffer.end());
  }
  PX_close(doc);
  PX_delete(doc);
  std::sort(records.begin(), records.end());
  return records;
}
#endif

// Records in the table's primary order, as our engine reads them.
inline std::vector<std::string> OurRecords(const std::filesystem::path& folder, const std::string& name,
                                           const std::string& index = "") {
  std::vector<std::string> records;
  auto table = Table::Open(folder, name, Access::Read);
  auto cursor = table->OpenCursor(index);
  for (bool more = cursor->First(); more; more = cursor->Next()) {
    records.emplace_back(cursor->Record().begin(), cursor->Record().end());
  }
  return records;
}

// A new AREACODES record whose code sorts before every stored one, so that storing it splits the
// first block.
inline RecordBytes NewArea(Table& table, int n, const std::string& town = "Crash town") {
  RecordBytes r = table.BlankRecord();
  table.Set(r, 0, "0" + std::to_string(1000 + n));
  table.Set(r, 1, std::string("ZZ"));
  table.Set(r, 2, town);
  return r;
}

inline std::vector<std::string> Sorted(std::vector<std::string> records) {
  std::sort(records.begin(), records.end());
  return records;
}

// Our check finds nothing wrong and pxlib reads the same records as we do.
inline void ExpectSound(const std::filesystem::path& folder, const std::string& name) {
  const auto problems = CheckTable(folder, name);
  for (const auto& p : problems) ADD_FAILURE() << p;
#ifdef PELMARIN_HAVE_PXLIB
  auto ours = OurRecords(folder, name);
  std::sort(ours.begin(), ours.end());
  const auto theirs = PxlibRecords(folder / name);
  EXPECT_EQ(ours.size(), theirs.size()) << name;
  EXPECT_TRUE(ours == theirs) << name << ": pxlib reads other records than we do";
#endif
}

}  // namespace paradox::testing
