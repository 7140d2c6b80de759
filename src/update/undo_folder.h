#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The folders under the backup folder: one per run that changes a database (an update's undo
// backup, a restore's record), named by the local time the run began, "YYYY-MM-DD_HH-MM-SS",
// with "_2", "_3", ... for later ones of the same second. Their names are the order of the runs.
namespace update {

// A folder being written; never listed, and removed by a later backup once clearly abandoned.
inline constexpr std::string_view kPartialPrefix = ".partial-";

// Local time as `format` (strftime) words it.
std::string LocalTimeText(std::chrono::system_clock::time_point now, const char* format);

// Writes `files` (name, bytes) into a new run folder under `root` named for `now`, each flushed to
// the disk in the order given, and renames the folder into place once whole. Returns it. Throws
// the file system's or the engine's error; nothing is left under the final name on failure.
std::filesystem::path WriteRunFolder(
    const std::filesystem::path& root, std::chrono::system_clock::time_point now,
    const std::vector<std::pair<std::string_view, std::string>>& files);

// Replaces (or creates) `name` in `folder` whole: a temporary file flushed, then renamed over it.
void ReplaceFileWhole(const std::filesystem::path& folder, std::string_view name,
                      std::string_view bytes);

// Copies the run folder `folder` (its files) under `root` with the same name, whole or not at all
// (a temporary folder, every file flushed, then renamed). False, copying nothing, when `root`
// already has a run of that name. Throws the file system's error otherwise.
bool CopyRunFolderWhole(const std::filesystem::path& folder, const std::filesystem::path& root);

// The run folders under each of `roots` (every subfolder whose name does not start with "."; a
// folder being written, or a file of ours, is not one), in the order the system lists them. A
// root that cannot be listed has none.
std::vector<std::filesystem::path> RunFolders(const std::vector<std::filesystem::path>& roots);

// True when the run folder named `a` was made after the one named `b`.
bool LaterRun(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace update
