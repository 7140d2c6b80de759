#pragma once

#ifdef PELMARIN_HAVE_PXLIB
extern "C" {
#include <paradox.h>
}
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

#include "support/files.h"
#include "support/temp_folder.h"

#include "paradox/check.h"
#include "paradox/table.h"

// Helpers of the writer's tests: fixture families copied before any write, the bytes of a whole
// family (to prove a refused write changed nothing) and pxlib as an independent
// reader of what we wrote (where pxlib is built: not for Windows).
namespace paradox::testing {

inline const std::filesystem::path kFixtures = std::filesystem::path(PELMARIN_FIXTURES) / "paradox";

inline std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

using pelmarin_testing::FolderBytes;
using pelmarin_testing::ReadAll;

// Copies every file of the family `stem` (letter case ignored) from a folder of the fixtures.
inline void CopyFamily(const std::string& fixtureFolder, const std::string& stem,
                       const std::filesystem::path& to) {
  pelmarin_testing::CopyFamily(kFixtures / fixtureFolder, stem, to);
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
inline std::vector<std::string> OurRecords(const std::filesystem::path& folder,
                                           const std::string& name, const std::string& index = "") {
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

// Our check finds nothing wrong, not even a block hint away from its record's block (our writers
// keep every hint exact), and pxlib reads the same records as we do.
inline void ExpectSound(const std::filesystem::path& folder, const std::string& name) {
  std::vector<std::string> notes;
  const auto problems = CheckTable(folder, name, &notes);
  for (const auto& p : problems) ADD_FAILURE() << p;
  for (const auto& n : notes) ADD_FAILURE() << n;
#ifdef PELMARIN_HAVE_PXLIB
  auto ours = OurRecords(folder, name);
  std::sort(ours.begin(), ours.end());
  const auto theirs = PxlibRecords(folder / name);
  EXPECT_EQ(ours, theirs) << name << ": pxlib reads other records than we do";
#endif
}

}  // namespace paradox::testing
