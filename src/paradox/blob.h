#pragma once

#include <string>

#include "paradox/field_codec.h"
#include "paradox/os_file.h"
#include "paradox/schema.h"

// BLOB data in the .MB file: 4 KiB-unit blocks; type 2 holds one BLOB, type 3 up to 64 small
// ones in 16-byte chunks addressed through a slot table. See docs/paradox-format.md, "BLOB file".
namespace paradox {

inline constexpr std::uint64_t kMbUnit = 4096;

// The data of one BLOB field, raw (no code-page conversion; a graphic's 8-byte prefix removed).
// `mb` may be null when the table has no .MB; then only data held whole in the record can be read.
// FormatError naming the .MB (or `tableLabel` when it is missing) when the pointer leads nowhere
// or its length disagrees with the .MB.
std::string ReadBlob(File* mb, const std::string& tableLabel, const BlobPointer& pointer,
                     FieldType type);

// Problems of one pointer for the integrity check, as a line; empty when it resolves cleanly
// (length and modification number agreeing with the .MB).
std::string CheckBlob(File* mb, const std::string& tableLabel, const BlobPointer& pointer);

}  // namespace paradox
