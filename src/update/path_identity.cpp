/*
 * Compares places by resolving each name to an absolute path and matching the results component by
 * component; two databases are the same when each folder lies within the other.
 */
#include "update/path_identity.h"

#include <exception>
#include <system_error>

#include "tables/database_location.h"

namespace update {
namespace {

// One component of a path as it is compared.
std::filesystem::path::string_type Comparable(const std::filesystem::path& part) {
  auto text = part.native();
#ifdef _WIN32
  for (auto& c : text) {
    // Folds only a to z, so names differing in the case of an accented letter still compare as
    // different.
    if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
  }
#endif
  return text;
}

}  // namespace

std::filesystem::path ResolvedPath(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(path, error);
  if (error) absolute = path;
  std::filesystem::path canonical = std::filesystem::weakly_canonical(absolute, error);
  if (error) canonical = absolute.lexically_normal();
  return canonical;
}

bool WithinFolder(const std::filesystem::path& path, const std::filesystem::path& folder) {
  const std::filesystem::path p = ResolvedPath(path);
  const std::filesystem::path f = ResolvedPath(folder);
  auto at = p.begin();
  // Whole components are compared, not characters: /data/db2 is not within /data/db, because "db2"
  // differs from "db".
  for (auto part = f.begin(); part != f.end(); ++part, ++at) {
    if (part->empty()) break;  // a trailing separator
    // The end test comes first, since a path shorter than the folder leaves nothing to
    // dereference.
    if (at == p.end() || Comparable(*at) != Comparable(*part)) return false;
  }
  return true;
}

std::filesystem::path ResolvedDatabaseFolder(const std::string& database) {
  try {
    return ResolvedPath(
        tables::ResolveDatabaseFolder(database, "CADNCM.DB", tables::DefaultAliasFiles()));
  } catch (const std::exception&) {
    return ResolvedPath(tables::FolderPath(database));
  }
}

bool SameDatabase(const std::string& a, const std::string& b) {
  if (a == b) return true;
  const std::filesystem::path folderA = ResolvedDatabaseFolder(a);
  const std::filesystem::path folderB = ResolvedDatabaseFolder(b);
  // Containment both ways means equality, with the trailing separator and letter case treated as
  // WithinFolder treats them.
  return WithinFolder(folderA, folderB) && WithinFolder(folderB, folderA);
}

}  // namespace update
