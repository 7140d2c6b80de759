#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "messages/message.h"

#include "platform/lock_reach.h"
#include "tables/retail_system.h"

namespace tables {
class TTable;
}

// Never writing under a running retail system. The original engine neither sees our locks nor
// lets us see its own, and keeps table blocks in memory that it may write back over ours: a
// table rewritten while one of its programs is open may lose our changes, or theirs, without a
// word. So a change waits until the retail system is closed on every workstation. The same holds
// where the folder's mount keeps file locks on this computer (platform::LockReach): then neither
// the retail system nor another copy of this program elsewhere meets the locks taken here.
namespace update {

// Asked when the folder holds the retail system's lock files and nothing here can tell whether
// they are in use (see tables::RetailSystemSigns::idleMeansStale): true when the operator says
// the retail system is closed on every workstation.
using RetailSystemClosedQuestion = std::function<bool(const tables::RetailSystemSigns& signs)>;

// Asked when the folder's file locks stay on this computer; `locks` says so in plain words
// (LocksStayLocalText). True when the operator says the retail system is closed on every
// workstation and no other copy of this program is running.
using LocksStayLocalQuestion = std::function<bool(const messages::Message& locks)>;

// Before anything in `folder` changes. Refuses with RetailSystemRunningError (nothing changed)
// when a lock file of the retail system is in use, whatever the operator says. Then, unless
// `closedEverywhere`: with RetailSystemMayRunError when the folder's file locks stay on this
// computer (or nothing can tell that they do not) and `askLocksLocal` (may be empty: nobody to ask)
// does not say that nothing else has the tables open, that answer standing for the next question
// too; and with RetailSystemMayRunError when lock files are present that may be in use or stale,
// unless `askClosed` (may be empty) says the retail system is closed. Lock files that are present
// but certainly not in use are left from a crash and refuse nothing. Errors of looking
// (tables::FileFailedError) as they come.
void RefuseUnderRetailSystem(const std::filesystem::path& folder, bool closedEverywhere,
                             const RetailSystemClosedQuestion& askClosed,
                             const LocksStayLocalQuestion& askLocksLocal = {});

// Why the file locks in `folder` do not reach the other workstations: its mount (the point, the
// type, the source and the option that does it), or why nothing can tell.
messages::Message LocksStayLocalText(const std::filesystem::path& folder,
                                     const platform::LockReach& reach);

// For the window: why lock files of the retail system in `folder` (`names`, as
// tables::RetailSystemSigns::Names gives them) stop an update.
messages::Message RetailLockFilesText(const std::filesystem::path& folder,
                                      const std::string& names);

// Opens `table` (closing it first when it is open) so that no other program may write its files
// until it is closed (tables::TTable::SetSoleWriter). A table that another program has open for
// writing, as the retail system keeps it, is refused with RetailSystemRunningError naming the
// table; nothing is changed.
void OpenKeepingWritersOut(tables::TTable& table);

// For what only reads (a dry run, a dump, a check): a note saying that the retail system seems to
// be using `folder`, so what is read may be changing meanwhile; nullopt when nothing suggests it
// (or the folder cannot be looked at: reading reports its own failures).
std::optional<std::string> RetailSystemNote(
    const std::filesystem::path& folder, messages::Language language = messages::Language::English);

// For a dry run: a note saying that the folder's file locks stay on this computer, so that the
// update itself would be refused here unless the operator says nothing else has the tables open;
// nullopt when they reach the other workstations.
std::optional<std::string> LocksStayLocalNote(
    const std::filesystem::path& folder, messages::Language language = messages::Language::English);

}  // namespace update
