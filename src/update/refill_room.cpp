#include "update/refill_room.h"

#include <algorithm>
#include <iterator>
#include <system_error>

#include "ibpt/layout.h"
#include "paradox/room.h"
#include "platform/decimal_separator.h"
#include "platform/disk_space.h"
#include "tables/database_location.h"
#include "tables/errors.h"
#include "tables/table.h"
#include "update/errors.h"
#include "update/table_fields.h"
#include "update/text.h"

namespace update {
namespace {

// Files the refill may grow or make at once: the .DB (with its log), the .PX, an X and a Y file
// per secondary index, and the reserve. Each may take an allocation unit more than its bytes.
constexpr std::uint64_t kFilesRounded = 8;
// Units larger than this (a network share's transfer size) are no allocation unit.
constexpr std::uint64_t kLargestUnit = std::uint64_t{1} << 20;
constexpr std::uint64_t kLeastMargin = std::uint64_t{64} << 10;

// The bounds are the engine's own and already generous; the margin is for what they do not see:
// the file system's rounding, its own records, a mark of the run written meanwhile, and a sixteenth
// for anything else, so that a disk the check passes is not one that fails by a few bytes.
std::uint64_t WithMargin(std::uint64_t bytes, std::uint64_t unit) {
  const std::uint64_t rounding =
      kFilesRounded * std::min(std::max<std::uint64_t>(unit, 512), kLargestUnit);
  return bytes + rounding + std::max(kLeastMargin, bytes / 16);
}

}  // namespace

std::vector<std::string> CodesToStore(const ibpt::Lines& lines) {
  std::vector<std::string> codes;
  codes.reserve(lines.empty() ? 0 : lines.size() - 1);
  for (std::size_t i = 1; i < lines.size(); ++i)
    codes.push_back(Trim(ibpt::FieldAt(lines[i], ibpt::Column::Code)));
  return codes;
}

RoomPlan PlanRoom(const paradox::RefillRoom& refill, const paradox::RefillRoom& putBack,
                  std::uint64_t productLogs, std::uint64_t unit) {
  RoomPlan plan;
  // Only one of the two ever follows a refill, after the refilled or emptied table is in place.
  plan.reserve = WithMargin(std::max(putBack.refill, productLogs), unit);
  // The emptying and the refill are one change, under one log written beside the old table: the
  // new blocks take the old ones' places (the file grows only where there are more of them), and
  // the log (the emptying's headers and cuts, the new blocks whole) lies beyond the larger.
  const std::uint64_t log = refill.refill - std::min(refill.refill, refill.filled);
  const std::uint64_t growth = refill.filled - std::min(refill.filled, refill.freed);
  plan.free = plan.reserve + WithMargin(refill.emptying + log + growth, unit);
  return plan;
}

void RefuseForRoom(messages::Id kind, const std::filesystem::path& folder, std::uint64_t needed,
                   std::uint64_t free) {
  const char separator = platform::DecimalSeparator();
  throw NoRoomError(
      messages::Say(kind, {{"folder", PathText(folder)},
                           {"needed", RoomText(needed, separator)},
                           {"free", RoomText(free, separator)},
                           {"missing", RoomText(needed - std::min(needed, free), separator)}}));
}

void CheckRoomToRestore(tables::TTable& ncm, tables::TTable& products,
                        const std::vector<NcmBackupRecord>& records) {
  const std::filesystem::path folder = tables::ResolveDatabaseFolder(
      ncm.DatabaseName(), ncm.TableName(), tables::DefaultAliasFiles());
  platform::DiskSpace space;
  try {
    space = platform::FreeSpace(folder);
  } catch (const std::system_error&) {
    return;
  }
  std::vector<std::string> codes;
  codes.reserve(records.size());
  for (const NcmBackupRecord& record : records) codes.push_back(record.code);
  paradox::RefillRoom refill;
  try {
    ncm.Close();
    ncm.SetReadOnly(true);
    ncm.Open();
    refill = ncm.RoomToRefill("CodigoNCM", codes);
    ncm.Close();
    ncm.SetReadOnly(false);
  } catch (const tables::EngineError&) {
    // Too damaged to be measured: the restore rebuilds it, which gives back every block it holds.
    ncm.Close();
    ncm.SetReadOnly(false);
    return;
  }
  const std::uint64_t productLogs =
      products.RoomToRewrite({std::begin(kProductRates), std::end(kProductRates)});
  // A restore that fails part-way may simply be run again: no put-back to hold room for.
  const RoomPlan plan = PlanRoom(refill, paradox::RefillRoom{}, productLogs, space.unit);
  if (space.available < plan.free)
    RefuseForRoom(messages::Id::UpdateRestoreNoRoom, folder, plan.free, space.available);
}

std::string RoomText(std::uint64_t bytes, char separator) {
  constexpr std::uint64_t kKiB = 1024;
  constexpr std::uint64_t kMiB = kKiB * 1024;
  if (bytes < kMiB) return std::to_string((bytes + kKiB - 1) / kKiB) + " KiB";
  const std::uint64_t tenths = (bytes * 10 + kMiB - 1) / kMiB;
  return std::to_string(tenths / 10) + separator + std::to_string(tenths % 10) + " MiB";
}

}  // namespace update
