#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The version information of a program file, through the three calls Windows offers for it. On
// Windows they are the system's own (the 8-bit variants); elsewhere our own implementation reads
// the same binary block from the ELF section kVersionSectionName of the file, where the program
// carries it (embedded_version_block.cpp). File names are the system's own: Windows-1252 on
// Windows, where the 8-bit calls take them, and the file system's bytes elsewhere. Texts found are
// Windows-1252.
namespace platform {

inline constexpr const char* kVersionSectionName = ".pelmarin_version";

// Size of the buffer ReadFileVersionInfo needs, 0 when the file has no version information or
// cannot be read.
std::uint32_t FileVersionInfoSize(const std::string& fileName);

// Reads the version information into `buffer` of `size` bytes; false when it cannot.
bool ReadFileVersionInfo(const std::string& fileName, std::uint32_t size, void* buffer);

// Looks `subBlock` up in a buffer filled by ReadFileVersionInfo. Texts come back as
// NUL-terminated Windows-1252 inside the buffer, `length` in characters; binary values as stored.
bool QueryVersionValue(const void* buffer, const std::string& subBlock, const void** value,
                       std::uint32_t* length);

// Sets `version` to the file's "FileVersion" string, found through the first language and code
// page of its translation table; to "" when that string is missing; leaves it as it was when the
// file has no version information, it cannot be read, or it has no translation entry.
void GetFileVersion(const std::string& fileName, std::string& version);

}  // namespace platform
