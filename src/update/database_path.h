#pragma once

#include <filesystem>
#include <optional>
#include <string>

// Where the retail system keeps the database folder, read the same way by the window and the
// command line.
namespace update {

inline constexpr const char* kRegistryKey = "SOFTWARE\\Colbrena\\Vistrano";
inline constexpr const char* kRegistryValue = "PathServidor";

// The database location as the retail system stores it (Windows-1252, taken as it stands):
// "#Reg" or "#Val" when the key or the value is missing. platform::RegistryError when the value
// cannot be read as text.
std::string ReadDatabasePath();

// What stands in the way of an update at a database location, found without opening a table, so
// that the operator learns it before choosing a file. The caller words it.
struct LocationProblem {
  enum class Kind {
    NoRegistryKey,    // the location is "#Reg": the retail system's key is missing
    NoRegistryValue,  // "#Val": the key holds no PathServidor
    Blank,            // the value is empty
    UnknownAlias,     // not a folder, and no alias file defines it; `detail` is the engine's text
    NoFolder,         // the folder does not exist
    NoTable,          // the folder lacks CADPRO.DB or CADNCM.DB; `detail` names it
  };
  Kind kind;
  std::filesystem::path folder;  // where the tables were looked for, when it came that far
  std::string detail;
};
std::optional<LocationProblem> FindLocationProblem(const std::string& databasePath);

}  // namespace update
