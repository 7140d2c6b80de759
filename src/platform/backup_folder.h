#pragma once

#include <filesystem>

namespace platform {

// Where this user's undo backups go unless told otherwise: outside every database folder, in the
// place the system keeps a user's application data ($XDG_DATA_HOME/pelmarin/backups, by default
// ~/.local/share/pelmarin/backups; %LOCALAPPDATA%\Pelmarin\backups on Windows). Empty when the
// system names no such place (no home folder at all).
std::filesystem::path DefaultBackupFolder();

}  // namespace platform
