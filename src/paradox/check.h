#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// The integrity check of a whole table family: header, block chain, key order, primary index,
// secondary indexes and BLOB pointers. Used by `pelmarin-cli check` and after every write in the
// writer's tests.
namespace paradox {

// Each problem as one line naming the file and what is wrong; empty when the family is clean.
// Opens the table for reading (shared). A table that cannot be opened at all (damaged header or
// chain, password) gives that one problem; FileError only when the folder or .DB is missing.
// `notes`, when given, receives lines about what the original engine leaves so and is no
// problem: block hints that name where a record was before it moved, a non-maintained index it
// will rebuild when it uses it.
std::vector<std::string> CheckTable(const std::filesystem::path& folder, std::string_view fileName,
                                    std::vector<std::string>* notes = nullptr);

}  // namespace paradox
