#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "paradox/schema.h"

// The files of a new, empty family, worked out in memory: what Table::Create writes, and what
// Table::Rebuild takes a header from when a table's own cannot be read.
namespace paradox {

struct NewFile {
  std::string name;  // the stem of `fileName`, the extension in its letter case
  std::vector<std::uint8_t> bytes;
};

// The .DB first, then the .PX when keyed, an X/Y pair per index, the .MB when a BLOB field exists.
// RefusedError naming the table when the schema is not one the format can hold. `folder` only
// names the table in messages.
std::vector<NewFile> NewFamilyFiles(const std::filesystem::path& folder, std::string_view fileName,
                                    const TableSchema& schema);

}  // namespace paradox
