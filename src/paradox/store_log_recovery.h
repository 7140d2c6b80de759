#pragma once

#include <functional>
#include <string>
#include <vector>

#include "paradox/os_file.h"
#include "paradox/store_log_format.h"

// Applying a store log (store_log_format.h) to the files: one just written, or one a process left
// behind when it died while applying it.
namespace paradox {

// Writes the log's changes to `files` (in the log's order of file names, the .DB first), then
// cuts the log off the .DB. Truncations of the .DB wait for the end: the log lies beyond them and
// must outlive every other change.
void ApplyStoreLog(const StoreLog& log, const std::vector<File*>& files);

// Applies a log left by a process that died while writing it, or cuts off a log that no longer
// fits the files; returns true when a file changed (headers must then be read again). Call under
// the write lock, with the files open for writing; `open` gives the file of a tag (see
// LogFitsFiles). A .DB no longer than its blocks holds no log, which spares the call. FormatError
// when a file the log names is missing.
bool CompleteInterruptedStore(File& db, const std::function<File*(const std::string&)>& open);

// Whether every file the log names holds, in its header, either the state before the log or one
// the log writes (with the header bytes after the fixed part unchanged): otherwise the files were
// changed since, and the log is stale. `open` gives the
// file of a tag, or null when the family has no such file (the log then does not fit).
bool LogFitsFiles(const StoreLog& log, const std::function<File*(const std::string&)>& open);

}  // namespace paradox
