#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// Where a table component's DatabaseName leads: a folder, or an alias named in an alias file.
namespace tables {

// The alias files, most specific first: the user's own file, then the machine-wide one.
// POSIX: $XDG_CONFIG_HOME/pelmarin/aliases.conf (or ~/.config/pelmarin/aliases.conf), then
// /etc/pelmarin/aliases.conf. Windows: %APPDATA%\Pelmarin\aliases.conf, then
// %ProgramData%\Pelmarin\aliases.conf. Read again at every resolution, so an edited file counts
// at the next open.
std::vector<std::filesystem::path> DefaultAliasFiles();

// True when `databaseName` names a folder rather than an alias: it holds ':' or '\' (and, on
// POSIX, '/').
bool NamesFolder(std::string_view databaseName);

// The folder that holds the tables. `databaseName` is Windows-1252 text. An empty name is the
// current working directory; a folder name is taken as it stands, except that on POSIX '\' reads
// as a separator and each component is matched to an existing entry without regard to letter
// case; any other name is looked up in `aliasFiles` (first file that names it wins; letter case of
// the alias ignored). `tableFileName` only words the messages. Throws FileFailedError naming
// an unknown alias or an alias file that exists but cannot be read. A folder that does not exist
// is returned as it stands: the engine reports it when it opens the table.
std::filesystem::path ResolveDatabaseFolder(std::string_view databaseName,
                                            std::string_view tableFileName,
                                            const std::vector<std::filesystem::path>& aliasFiles);

// The path a location names as it stands, written as the retail system writes it (Windows-1252, as
// the registry's value and the table components hold it): on POSIX '\' separates folders too.
std::filesystem::path FolderPath(std::string_view location);

// On POSIX, the existing path whose components match `path`'s without regard to letter case,
// component by component; where no entry matches, the rest stays as given. Elsewhere `path`.
std::filesystem::path MatchLetterCase(const std::filesystem::path& path);

}  // namespace tables
