#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace pelmarin_testing {

// The whole content of a file; "" when it cannot be read.
std::string ReadAll(const std::filesystem::path& file);

// Every file of a folder, name to content: what a refused write must leave as it was.
std::map<std::string, std::string> FolderBytes(const std::filesystem::path& folder);

// Copies every file of a folder into another, replacing those of the same name: the state a test
// that kills a writer goes back to before each run.
void CopyFiles(const std::filesystem::path& from, const std::filesystem::path& to);

// Copies every file of the table family `stem` (letter case ignored) from a fixture folder, made
// writable, as a test must before anything writes to a fixture.
void CopyFamily(const std::filesystem::path& from, const std::string& stem,
                const std::filesystem::path& to);

}  // namespace pelmarin_testing
