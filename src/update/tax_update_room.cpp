// The part of an update that makes sure of the room on the database's disk before the NCM table
// is emptied: the refill, its store logs and what follows it, checked against the free space and
// held (docs/decisions.md, Update).
#include <algorithm>
#include <iterator>
#include <optional>
#include <system_error>

#include "paradox/room.h"
#include "platform/disk_space.h"
#include "tables/database_location.h"
#include "tables/table.h"
#include "update/error_text.h"
#include "update/errors.h"
#include "update/refill_room.h"
#include "update/table_fields.h"
#include "update/tax_update.h"
#include "update/text.h"
#include "update/undo_folder.h"

namespace update {
namespace {

// Beside the backup, named after it (two updates of two databases may share the folder) and as a
// folder being written is, so that one left by a killed process is cleared with those
// (undo_backup.cpp) and no listing takes it for a backup.
std::filesystem::path ReserveFile(const std::filesystem::path& backup) {
  return backup.parent_path() /
         (std::string(kPartialPrefix) + "room-reserve-" + backup.filename().string());
}

std::filesystem::path DatabaseFolderOf(tables::TTable& table) {
  return tables::ResolveDatabaseFolder(table.DatabaseName(), table.TableName(),
                                       tables::DefaultAliasFiles());
}

// A folder not made yet lies on the disk of the nearest folder above it that is there.
std::filesystem::path ExistingAncestor(std::filesystem::path path) {
  std::error_code error;
  while (!path.empty() && !std::filesystem::exists(path, error)) {
    if (path == path.parent_path()) break;
    path = path.parent_path();
  }
  return path;
}

std::optional<platform::DiskSpace> FreeSpaceOf(const std::filesystem::path& folder) {
  try {
    return platform::FreeSpace(folder);
  } catch (const std::system_error&) {
    // A file system that does not tell its room: the reserve is then the only check.
    return std::nullopt;
  }
}

}  // namespace

RoomPlan TaxUpdate::WorkOutRoom() {
  const paradox::RefillRoom refill = tbCadNCM_.RoomToRefill("CodigoNCM", CodesToStore(lines_));
  // The put-back stores the saved records in the order they were read: the table's own.
  std::vector<std::string> saved;
  saved.reserve(savedNcm_.size());
  for (const NcmBackupRecord& record : savedNcm_) saved.push_back(record.code);
  const paradox::RefillRoom putBack = tbCadNCM_.RoomToRefill("CodigoNCM", saved);
  const std::uint64_t productLogs =
      tbCadpro_.RoomToRewrite({std::begin(kProductRates), std::end(kProductRates)});
  const std::optional<platform::DiskSpace> space = FreeSpaceOf(DatabaseFolderOf(tbCadNCM_));
  return PlanRoom(refill, putBack, productLogs, space ? space->unit : 4096);
}

void TaxUpdate::CheckRoomForBackup(const RoomPlan& plan, std::uint64_t backupBytes) {
  const std::filesystem::path folder = DatabaseFolderOf(tbCadNCM_);
  const std::optional<platform::DiskSpace> space = FreeSpaceOf(folder);
  if (!space) return;
  std::uint64_t needed = plan.free;
  // Three files and a folder, each rounded up to the file system's unit.
  if (platform::SameFileSystem(ExistingAncestor(backupRoot_), folder))
    needed += backupBytes + 4 * std::max<std::uint64_t>(space->unit, 4096);
  if (space->available < needed)
    RefuseForRoom(messages::Id::UpdateNoRoom, folder, needed, space->available);
}

void TaxUpdate::SecureRoom(const RoomPlan& plan) {
  const std::filesystem::path folder = DatabaseFolderOf(tbCadNCM_);
  const std::optional<platform::DiskSpace> space = FreeSpaceOf(folder);
  if (space && space->available < plan.free)
    RefuseForRoom(messages::Id::UpdateNoRoom, folder, plan.free, space->available);

  // Held where the backup went when that is the database's disk, which a backup inside the
  // database folder always is; elsewhere a reserve would hold nothing the refill could lose.
  const std::filesystem::path root = result_.backup.parent_path();
  if (root.empty() || !platform::SameFileSystem(root, folder)) return;
  try {
    if (roomReserve_.Take(ReserveFile(result_.backup), plan.reserve)) return;
  } catch (const std::system_error& e) {
    lb2_.Append(messages::Message(
                    messages::Id::UpdateLogWarning,
                    {messages::Wrapped(
                        "text", messages::Message(messages::Id::UpdateRoomNotHeld,
                                                  {messages::Text("folder", PathText(root)),
                                                   messages::Wrapped("reason", ReasonOf(e))}))})
                    .Worded(messages::Language::Portuguese));
    lb2_.SelectLastAndRepaint();
    return;
  }
  // Taken meanwhile by someone else.
  const std::optional<platform::DiskSpace> now = FreeSpaceOf(folder);
  RefuseForRoom(messages::Id::UpdateNoRoom, folder, plan.free, now ? now->available : 0);
}

}  // namespace update
