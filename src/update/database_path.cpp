/*
 * Reads the database location from the registry and checks it from the outside in: the text, the
 * folder it resolves to, then the two table files. The first check that fails decides the answer,
 * and nullopt means that none did.
 */
#include "update/database_path.h"

#include <exception>
#include <system_error>

#include "platform/registry.h"
#include "tables/database_location.h"
#include "update/text.h"

namespace update {

std::string ReadDatabasePath() {
  std::string path;
  platform::ReadRegistryString(kRegistryKey, kRegistryValue, path);
  return path;
}

std::optional<LocationProblem> FindLocationProblem(const std::string& databasePath) {
  if (IsBlank(databasePath)) return LocationProblem{LocationProblem::Kind::Blank, {}, {}};
  std::filesystem::path folder;
  try {
    folder = tables::ResolveDatabaseFolder(databasePath, "CADNCM.DB", tables::DefaultAliasFiles());
  } catch (const std::exception& e) {
    // The registry's placeholders read as alias names; said as what they are.
    if (databasePath == "#Reg")
      return LocationProblem{LocationProblem::Kind::NoRegistryKey, {}, {}};
    if (databasePath == "#Val")
      return LocationProblem{LocationProblem::Kind::NoRegistryValue, {}, {}};
    return LocationProblem{LocationProblem::Kind::UnknownAlias, {}, e.what()};
  }
  // With an error code, a folder that cannot be looked at counts as missing instead of throwing.
  std::error_code error;
  if (!std::filesystem::is_directory(folder, error)) {
    return LocationProblem{LocationProblem::Kind::NoFolder, folder, {}};
  }
  // When both tables are missing, only CADPRO.DB is named, being looked for first.
  for (const char* table : {"CADPRO.DB", "CADNCM.DB"}) {
    if (!std::filesystem::is_regular_file(tables::MatchLetterCase(folder / table), error)) {
      return LocationProblem{LocationProblem::Kind::NoTable, folder, table};
    }
  }
  return std::nullopt;
}

}  // namespace update
