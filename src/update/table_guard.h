#pragma once

#include <compare>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "messages/message.h"
#include "update/table_facts.h"
#include "update/undo_backup.h"

// The table an update is about to apply, against the one the database's last update applied
// (undo_records.h): a table of another state, or an older version, is most likely the wrong file
// for this shop, and is asked about before anything changes.
namespace update {

struct TableConcern {
  enum class Kind { OtherState, OlderVersion };
  Kind kind = Kind::OtherState;
  // The last table applied, from its backup's manifest (Windows-1252).
  std::string lastState;
  std::string lastVersion;
  std::string lastTime;  // when its update was taken, "YYYY-MM-DD HH:MM:SS"
  // The table now.
  std::string state;
  std::string version;
  bool operator==(const TableConcern&) const = default;
};

// Versions as IBPT numbers them, "YY.S.L" (26.1.E): compared part by part, digits as numbers and
// letters as letters (case ignored). nullopt when either is empty or they have a different
// number of parts, which cannot be ordered.
std::optional<std::strong_ordering> CompareTableVersions(std::string_view a, std::string_view b);

// What to ask about `facts` given the manifest of the backup taken by the last update applied.
// Nothing where either side does not say its state or version.
std::vector<TableConcern> ConcernsAbout(const TableFacts& facts, const BackupManifest& lastApplied);

// The window's question: both tables named, and whether to go on.
messages::Message ConcernQuestion(const TableConcern& concern);

// What is wrong with the table, both tables named; and the same as the reason the update was
// refused ("; nothing was changed"), the option that accepts it named by the caller.
messages::Message ConcernText(const TableConcern& concern, const std::string& fileName);
messages::Message ConcernRefusal(const TableConcern& concern, const std::string& fileName);

}  // namespace update
