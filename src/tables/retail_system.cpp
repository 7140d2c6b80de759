/*
 * Lists a folder once, looks in that listing for the engine's known file names and probes each one
 * found to learn whether another program holds it. The result is a plain value that callers
 * question through AnyInUse and Names, so it describes the moment of the look and does not follow
 * later changes.
 */
#include "tables/retail_system.h"

#include <string_view>
#include <system_error>

#include "files/file.h"
#include "messages/system_reason.h"
#include "tables/errors.h"

namespace tables {
namespace {

// Searched in this order, which is therefore the order of `lockFiles` and of the names in
// messages.
constexpr std::string_view kLockFileNames[] = {"PARADOX.LCK", "PDOXUSRS.LCK"};
constexpr std::string_view kNetFileName = "PDOXUSRS.NET";

#ifdef _WIN32
constexpr bool kIdleMeansStale = true;
#else
constexpr bool kIdleMeansStale = false;
#endif

bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Only ASCII letters are folded ('a', 97, becomes 'A', 65), which is enough for the fixed
    // names compared here.
    auto upper = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; };
    if (upper(a[i]) != upper(b[i])) return false;
  }
  return true;
}

// The entry of `folder` named `name` in any letter case; empty when there is none. A folder
// copied from Windows to a Linux server keeps whatever case the engine gave the names.
std::filesystem::path Find(const std::vector<std::filesystem::path>& entries,
                           std::string_view name) {
  for (const auto& entry : entries) {
    if (SameNameIgnoringCase(entry.filename().string(), name)) return entry;
  }
  return {};
}

}  // namespace

bool RetailSystemSigns::AnyInUse() const {
  for (const auto& file : lockFiles) {
    if (file.inUse) return true;
  }
  return false;
}

// Gives an empty string when no file qualifies; the separator goes in only once a name is already
// there.
std::string RetailSystemSigns::Names(bool inUseOnly) const {
  std::string names;
  for (const auto& file : lockFiles) {
    if (inUseOnly && !file.inUse) continue;
    if (!names.empty()) names += ", ";
    names += file.path.filename().string();
  }
  return names;
}

RetailSystemSigns LookForRetailSystem(const std::filesystem::path& folder) try {
  RetailSystemSigns signs;
  // Set before the first return, so that the answer for a folder that does not exist carries it
  // too.
  signs.idleMeansStale = kIdleMeansStale;
  std::error_code error;
  if (!std::filesystem::is_directory(folder, error)) return signs;
  std::vector<std::filesystem::path> entries;
  std::filesystem::directory_iterator it(folder, error);
  // A failing constructor or increment also turns the iterator into the end iterator, so the loop
  // stops either way and `error` has to be examined after it.
  for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    entries.push_back(it->path());
  }
  if (error) {
    throw FileFailedError(messages::Say(messages::Id::TablesListFolderFailed,
                                        {{"folder", folder.string()},
                                         {"system", error.message()},
                                         {"reason", messages::PortugueseReason(error)}}));
  }
  for (const std::string_view name : kLockFileNames) {
    const std::filesystem::path path = Find(entries, name);
    if (path.empty()) continue;
    const files::FileUse use = files::ProbeFileUse(path);
    // Gone between the listing and the probe: its program has just left the folder.
    if (use == files::FileUse::Absent) continue;
    signs.lockFiles.push_back({path, use == files::FileUse::InUse});
  }
  // Mere presence of this file says nothing, so it is recorded only when held. The emptiness test
  // comes first so that no empty path is probed.
  if (const std::filesystem::path net = Find(entries, kNetFileName);
      !net.empty() && files::ProbeFileUse(net) == files::FileUse::InUse) {
    signs.lockFiles.push_back({net, true});
  }
  return signs;
} catch (...) {
  TranslateEngineFailure();
}

}  // namespace tables
