#include "tables/database_location.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <system_error>

#include "tables/errors.h"
#include "text/cp1252.h"
#include "text/path_text.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace tables {
namespace fs = std::filesystem;

namespace {

// Windows upper-cases through the whole of Windows-1252, and the location read from the registry
// arrives upper-cased ("C:\VISTRANO\DADOS", "S\xC3O PAULO"), so accented letters fold too.
unsigned char FoldCp1252(unsigned char c) {
  if (c >= 'a' && c <= 'z') return static_cast<unsigned char>(c - 0x20);
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<unsigned char>(c - 0x20);
  switch (c) {
    case 0x9A:
      return 0x8A;
    case 0x9C:
      return 0x8C;
    case 0x9E:
      return 0x8E;
    case 0xFF:
      return 0x9F;
    default:
      return c;
  }
}

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return FoldCp1252(static_cast<unsigned char>(x)) ==
                  FoldCp1252(static_cast<unsigned char>(y));
         });
}

// File names on POSIX are UTF-8; names that are not compare by their bytes.
std::string NameAsCp1252(const std::string& utf8) {
  auto converted = text::Utf8ToCp1252(utf8);
  return converted ? *converted : utf8;
}

// The locations are written for Windows: elsewhere a backslash separates folders too.
fs::path LocationPath(std::string utf8) {
#ifndef _WIN32
  std::replace(utf8.begin(), utf8.end(), '\\', '/');
#endif
  return fs::u8path(utf8);
}

// The set includes \r because alias files are read in binary mode, where getline leaves it at the
// end of CRLF lines.
std::string Trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

// The folder an alias file gives for `alias`, or nothing when the file does not name it.
std::optional<std::string> LookUpAlias(const fs::path& file, std::string_view alias,
                                       std::string_view tableFileName) {
  std::error_code ec;
  if (!fs::exists(file, ec)) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    throw FileFailedError(
        messages::Say(messages::Id::TablesAliasFileUnreadable,
                      {{"table", std::string(tableFileName)}, {"file", text::PathText(file)}}));
  }
  std::string line;
  bool firstLine = true;
  while (std::getline(in, line)) {
    // Editors on Windows often start a UTF-8 file with a byte-order mark.
    if (firstLine && line.starts_with("\xEF\xBB\xBF")) line.erase(0, 3);
    firstLine = false;
    const std::string trimmed = Trim(line);
    if (trimmed.empty() || trimmed[0] == '#' || trimmed[0] == ';') continue;
    const auto equals = trimmed.find('=');
    if (equals == std::string::npos) continue;
    const std::string name = NameAsCp1252(Trim(std::string_view(trimmed).substr(0, equals)));
    if (!EqualIgnoringCase(name, alias)) continue;
    return Trim(std::string_view(trimmed).substr(equals + 1));
  }
  return std::nullopt;
}

std::optional<std::string> EnvironmentValue(const char* name) {
#ifdef _WIN32
  // The system call rather than the C runtime's: MSVC flags getenv as unsafe and MinGW's runtime
  // lacks _dupenv_s.
  const DWORD needed = GetEnvironmentVariableA(name, nullptr, 0);
  // The size includes the NUL: 0 means the variable is not set and 1 that it is empty, and both
  // count as no value.
  if (needed <= 1) return std::nullopt;
  std::string text(needed, '\0');
  const DWORD length = GetEnvironmentVariableA(name, text.data(), needed);
  // On success the length leaves out the NUL and is below needed. A value that grew between the
  // two calls returns its new size instead, and is dropped.
  if (length == 0 || length >= needed) return std::nullopt;
  text.resize(length);
  return text;
#else
  const char* value = std::getenv(name);  // the program reads its environment on one thread
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
#endif
}

}  // namespace

// Order matters: the user's own file precedes the machine-wide one, and ResolveDatabaseFolder
// stops at the first that defines the alias.
std::vector<fs::path> DefaultAliasFiles() {
  std::vector<fs::path> files;
#ifdef _WIN32
  if (auto appData = EnvironmentValue("APPDATA")) {
    files.push_back(fs::path(*appData) / "Pelmarin" / "aliases.conf");
  }
  if (auto programData = EnvironmentValue("ProgramData")) {
    files.push_back(fs::path(*programData) / "Pelmarin" / "aliases.conf");
  }
#else
  if (auto config = EnvironmentValue("XDG_CONFIG_HOME")) {
    files.push_back(fs::path(*config) / "pelmarin" / "aliases.conf");
  } else if (auto home = EnvironmentValue("HOME")) {
    files.push_back(fs::path(*home) / ".config" / "pelmarin" / "aliases.conf");
  }
  files.emplace_back("/etc/pelmarin/aliases.conf");
#endif
  return files;
}

// A name holding one of these characters is not looked up as an alias, so an alias defined with
// one cannot be reached.
bool NamesFolder(std::string_view databaseName) {
#ifdef _WIN32
  return databaseName.find_first_of(":\\") != std::string_view::npos;
#else
  return databaseName.find_first_of(":\\/") != std::string_view::npos;
#endif
}

fs::path FolderPath(std::string_view location) {
  return LocationPath(text::Cp1252ToUtf8(location));
}

// Rebuilds the path one component at a time, as each folder must be settled before the next can be
// searched. With only /srv/data on disk, /srv/DATA gives /srv/data. The result need not exist:
// unmatched parts are kept as given.
fs::path MatchLetterCase(const fs::path& path) {
#ifdef _WIN32
  return path;
#else
  fs::path matched;
  bool lost = false;  // once a component has no entry, the rest cannot be matched either
  for (const fs::path& component : path) {
    const std::string name = component.string();
    if (lost || name.empty() || name == "/" || name == "." || name == "..") {
      matched /= component;
      continue;
    }
    // A relative path begins in the current folder, which needs the name "." because an empty path
    // cannot be listed.
    const fs::path base = matched.empty() ? fs::path(".") : matched;
    std::error_code ec;
    // An exact entry wins over those differing in letter case, and spares listing the folder.
    if (fs::exists(base / component, ec)) {
      matched /= component;
      continue;
    }
    // Sorted, so that two entries differing only in letter case resolve the same way every time.
    std::vector<std::string> candidates;
    const std::string wanted = NameAsCp1252(name);
    // A folder that cannot be opened sets ec and gives no candidates, so it ends as no match
    // instead of an exception.
    for (fs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string entry = it->path().filename().string();
      if (EqualIgnoringCase(NameAsCp1252(entry), wanted)) candidates.push_back(entry);
    }
    if (candidates.empty()) {
      lost = true;
      matched /= component;
    } else {
      // Byte order puts capitals first: of "Data" and "data", "Data" is taken.
      std::sort(candidates.begin(), candidates.end());
      matched /= candidates.front();
    }
  }
  return matched;
#endif
}

fs::path ResolveDatabaseFolder(std::string_view databaseName, std::string_view tableFileName,
                               const std::vector<fs::path>& aliasFiles) {
  if (databaseName.empty()) return fs::current_path();
  if (NamesFolder(databaseName)) return MatchLetterCase(FolderPath(databaseName));

  for (const fs::path& file : aliasFiles) {
    auto folder = LookUpAlias(file, databaseName, tableFileName);
    if (!folder) continue;
    fs::path target = LocationPath(std::move(*folder));
    if (target.is_relative()) target = file.parent_path() / target;
    return MatchLetterCase(target);
  }

  std::string searched;
  for (const fs::path& file : aliasFiles) {
    searched += searched.empty() ? "" : ", ";
    searched += text::PathText(file);
  }
  if (searched.empty()) {
    throw FileFailedError(messages::Say(
        messages::Id::TablesAliasUndefinedNoFiles,
        {{"table", std::string(tableFileName)}, {"alias", std::string(databaseName)}}));
  }
  throw FileFailedError(
      messages::Say(messages::Id::TablesAliasUndefined, {{"table", std::string(tableFileName)},
                                                         {"alias", std::string(databaseName)},
                                                         {"files", searched}}));
}

}  // namespace tables
