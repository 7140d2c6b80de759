#pragma once

#include <string>
#include <string_view>

// SHA-256 (FIPS 180-4), so that an undo backup can tell bytes it wrote from bytes changed since.
namespace update {

// The digest of `bytes` as 64 lower-case hexadecimal digits.
std::string Sha256Hex(std::string_view bytes);

}  // namespace update
