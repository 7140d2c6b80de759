#pragma once

#include <filesystem>
#include <string>

// A path in words: the path itself stays a std::filesystem::path from where it enters the program
// (the window, the command line, the registry) to the system's call, with every character of its
// name; it becomes text only where a format stores text.
namespace text {

// The path's UTF-8 bytes, for manifests, summaries and JSON on every system.
std::string Utf8Path(const std::filesystem::path& path);

// The path as a message or a log line names it, in Windows-1252; a name holding a character the
// code page lacks is given as its UTF-8 bytes.
std::string PathText(const std::filesystem::path& path);

}  // namespace text
