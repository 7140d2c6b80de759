#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "files/page_memory_system.h"

namespace files::page_memory {

// Large pages need a privilege a shop's account does not hold: ordinary committed pages, taken and
// given back a piece at a time.
void* MapPiece(std::size_t bytes) noexcept {
  return ::VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void UnmapPiece(void* piece, std::size_t) noexcept { ::VirtualFree(piece, 0, MEM_RELEASE); }

}  // namespace files::page_memory
