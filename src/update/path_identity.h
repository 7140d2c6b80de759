#pragma once

#include <filesystem>
#include <string>

// When two names lead to the same place. A database folder reaches this program spelt in many
// ways (the registry's capitals, an alias, a symbolic link, a trailing separator), and a file the
// operator names may be any of those; what counts is where they lead.
namespace update {

// `path` made absolute, with every symbolic link and "." or ".." of its existing part resolved
// and the rest as given; the lexical form when the system cannot tell.
std::filesystem::path ResolvedPath(const std::filesystem::path& path);

// True when `path` is `folder` or lies below it, both as ResolvedPath gives them. Letter case is
// ignored on Windows, whose file systems ignore it.
bool WithinFolder(const std::filesystem::path& path, const std::filesystem::path& folder);

// The folder the tables of the database location `database` (Windows-1252, as the table
// components take it: a folder, letter case matched where the system tells it apart, or an alias)
// are in, resolved as above; the location read as a folder when it cannot be resolved.
std::filesystem::path ResolvedDatabaseFolder(const std::string& database);

// True when the two database locations lead to the same folder.
bool SameDatabase(const std::string& a, const std::string& b);

}  // namespace update
