#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "messages/message.h"

#include "tables/retail_system.h"

namespace tables {
class TTable;
}

// Never writing under a running retail system. The original engine neither sees our locks nor
// lets us see its own, and keeps table blocks in memory that it may write back over ours: a
// table rewritten while one of its programs is open may lose our changes, or theirs, without a
// word. So a change waits until the retail system is closed on every workstation.
namespace update {

// Asked when the folder holds the retail system's lock files and nothing here can tell whether
// they are in use (see tables::RetailSystemSigns::idleMeansStale): true when the operator says
// the retail system is closed on every workstation.
using RetailSystemClosedQuestion = std::function<bool(const tables::RetailSystemSigns& signs)>;

// Before anything in `folder` changes. Refuses with RetailSystemRunningError (nothing changed)
// when a lock file of the retail system is in use, whatever the operator says; and with
// RetailSystemMayRunError when lock files are present that may be in use or stale, unless
// `closedEverywhere` or `askClosed` (may be empty: nobody to ask) says the retail system is
// closed. Lock files that are present but certainly not
// in use are left from a crash and refuse nothing. Errors of looking (paradox::FileError) as they
// come.
void RefuseUnderRetailSystem(const std::filesystem::path& folder, bool closedEverywhere,
                             const RetailSystemClosedQuestion& askClosed);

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

}  // namespace update
