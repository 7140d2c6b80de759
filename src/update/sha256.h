#pragma once

#include <string>
#include <string_view>

// SHA-256 (FIPS 180-4), so that an undo backup can tell bytes it wrote from bytes changed since.
// libgcrypt computes it, on the processor's SHA instructions where it has them.
namespace update {

// The digest of `bytes` as 64 lower-case hexadecimal digits. Throws std::runtime_error when the
// library found at run time is older than the one built against.
std::string Sha256Hex(std::string_view bytes);

}  // namespace update
