#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "update/table_facts.h"

// The table a night job applies when it is given a folder rather than a file: the newest that the
// folder holds for the shop's state, as IBPT publishes one file per state and version.
namespace update {

struct NewestTable {
  std::filesystem::path file;
  TableFacts facts;  // of `file`, as ReadTableFacts reads them
  // The folder's other files named for the state, passed over: older, or without a version that
  // orders against the chosen one.
  std::vector<std::filesystem::path> passedOver;
  // Files named for the state that could not be read (named, not silently left out).
  std::vector<std::filesystem::path> unreadable;
};

// Among the regular files of `folder` (not its subfolders) whose names carry `state`
// (StateFromFileName), the one whose version inside the file (versao) is the newest by
// CompareTableVersions: never by the file's date or name, since a file named for a newer table may
// hold an older one. Equal versions go to the first name in order; a file without a version, or
// one that does not order against the others, is never chosen over one that does. Throws
// FileOpenError when the folder cannot be listed, and NoTableOfStateError when no file of the
// state holds a version.
NewestTable FindNewestTable(const std::filesystem::path& folder, std::string_view state);

}  // namespace update
