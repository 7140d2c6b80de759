#pragma once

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

}  // namespace update
