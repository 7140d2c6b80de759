#include <sys/mman.h>

#include <cstdint>

#include "files/page_memory_system.h"

namespace files::page_memory {

void* MapPiece(std::size_t bytes) noexcept {
  // Twice the size, so that a piece aligned to its own size lies inside: only an aligned piece
  // can be backed by large pages.
  void* mapped =
      ::mmap(nullptr, 2 * bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(mapped);
  const std::uintptr_t aligned = (start + bytes - 1) & ~(std::uintptr_t{bytes} - 1);
  if (aligned > start) ::munmap(mapped, aligned - start);
  const std::uintptr_t end = start + 2 * bytes;
  if (end > aligned + bytes)
    ::munmap(reinterpret_cast<void*>(aligned + bytes), end - aligned - bytes);
  void* piece = reinterpret_cast<void*>(aligned);
#ifdef MADV_HUGEPAGE
  // Only a request: where large pages are off, the piece is backed by ordinary ones.
  ::madvise(piece, bytes, MADV_HUGEPAGE);
#endif
  return piece;
}

void UnmapPiece(void* piece, std::size_t bytes) noexcept { ::munmap(piece, bytes); }

}  // namespace files::page_memory
