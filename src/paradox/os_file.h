#pragma once

#include "files/file.h"

// The engine's names for the files below it: every byte of a table goes through files::File.
namespace paradox {

using files::File;
using files::FileUse;
using files::FileWrapper;
using files::LayeredFile;
using files::LockType;
using files::OpenFile;
using files::OpenMode;
using files::ProbeFileUse;
using files::SetFileWrapper;
using files::ShareMode;
using files::SyncDirectory;

}  // namespace paradox
