#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// Finds one section of an ELF file (32 or 64 bits, either byte order) by its name and reads its
// bytes. Every offset and size read from the file is checked against the file's size first, so a
// damaged or foreign file gives "not found", never a read outside it or a huge allocation.
namespace platform {

// The section's bytes; nullopt when the file cannot be read, is not ELF, has no such section, the
// section holds no bytes in the file, or it is larger than `maxSize`.
std::optional<std::string> ReadElfSection(const std::string& path, std::string_view name,
                                          std::size_t maxSize);

}  // namespace platform
