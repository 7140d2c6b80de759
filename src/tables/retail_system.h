#pragma once

#include <filesystem>
#include <string>
#include <vector>

// The signs that the shop's retail system (programs on the original database engine) is using a
// database folder. That engine keeps its own lock and change records in the folder while one of
// its programs has a table there open: PARADOX.LCK and PDOXUSRS.LCK, which it removes when its
// last program leaves the folder, and PDOXUSRS.NET, which it keeps. We never read, create, change
// or delete them: whether they are there, and whether another program holds them, is all we ask.
namespace tables {

struct RetailLockFile {
  std::filesystem::path path;  // as found in the folder (letter case ignored when looking)
  bool inUse = false;          // another program holds it (files::ProbeFileUse)
};

struct RetailSystemSigns {
  // PARADOX.LCK, then PDOXUSRS.LCK, when present; PDOXUSRS.NET only when in use, since the engine
  // leaves it behind on every exit.
  std::vector<RetailLockFile> lockFiles;
  // True where "not in use" settles that no program of the engine holds a file (Windows, whose
  // share modes every open meets). False on POSIX: a Windows workstation's open of a file on a
  // server leaves no trace a Linux process can always see, so a lock file that nobody seems to
  // hold may be in use all the same, or may be left from a crash.
  bool idleMeansStale = false;

  bool AnyInUse() const;
  bool Present() const { return !lockFiles.empty(); }
  // The files' names, ", " between them, for messages ("PARADOX.LCK, PDOXUSRS.LCK").
  std::string Names(bool inUseOnly = false) const;
};

// Looks at `folder` without changing anything in it. A folder that does not exist shows no sign
// (opening a table there reports it). FileFailedError naming the folder or the file when it
// cannot be listed or a lock file cannot be asked.
RetailSystemSigns LookForRetailSystem(const std::filesystem::path& folder);

}  // namespace tables
