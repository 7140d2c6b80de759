#pragma once

#include <string>
#include <string_view>

// SHA-256 (FIPS 180-4), so that an undo backup can tell bytes it wrote from bytes changed since.
namespace update {

// The digest of `bytes` as 64 lower-case hexadecimal digits, on the processor's SHA instructions
// where it has them.
std::string Sha256Hex(std::string_view bytes);

// For the tests, which hold the two ways to each other: the digest by the processor's
// instructions (where it has them) or by the portable rounds, and whether it has them.
std::string Sha256HexEachWay(std::string_view bytes, bool onProcessor);
bool Sha256OnProcessor();

}  // namespace update
