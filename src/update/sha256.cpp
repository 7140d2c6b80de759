#include "update/sha256.h"

#include <gcrypt.h>

#include <array>
#include <stdexcept>

namespace update {
namespace {

// The library asks to be set up once before its first use. Nothing here keeps secrets, so its
// secure memory, which would need privileges to lock, is left off.
void EnsureLibraryReady() {
  static const bool ready = [] {
    if (gcry_check_version(GCRYPT_VERSION) == nullptr) return false;
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    return true;
  }();
  if (!ready) {
    throw std::runtime_error(std::string("libgcrypt ") + GCRYPT_VERSION +
                             " or later is needed for the backups' checksums; this system has " +
                             gcry_check_version(nullptr));
  }
}

}  // namespace

std::string Sha256Hex(std::string_view bytes) {
  EnsureLibraryReady();
  std::array<unsigned char, 32> digest{};
  gcry_md_hash_buffer(GCRY_MD_SHA256, digest.data(), bytes.data(), bytes.size());
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(64);
  for (const unsigned char byte : digest) {
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 0xF];
  }
  return hex;
}

}  // namespace update
