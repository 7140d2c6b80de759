// The program's version block, laid out at compile time by BuildVersionBlock and placed in its own
// ELF section, where FileVersionInfoSize finds it in the program file. Compiled into each program
// (as an object library) so that the linker cannot leave it out. Windows programs carry the same
// block as a VERSIONINFO resource instead (version_block.rc.in).
#include <array>

#include "platform/version_block.h"
#include "platform/version_info.h"

namespace platform {
namespace {

constexpr std::size_t kBlockSize = BuildVersionBlock(ProgramVersionBlockSpec()).size();

constexpr std::array<unsigned char, kBlockSize> Block() {
  const std::vector<unsigned char> bytes = BuildVersionBlock(ProgramVersionBlockSpec());
  std::array<unsigned char, kBlockSize> out{};
  for (std::size_t i = 0; i < kBlockSize; ++i) out[i] = bytes[i];
  return out;
}

}  // namespace

[[gnu::section(".pelmarin_version"),
  gnu::used]] constinit const std::array<unsigned char, kBlockSize>
    kEmbeddedVersionBlock = Block();

}  // namespace platform
