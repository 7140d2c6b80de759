#pragma once

#include <cstddef>
#include <new>

// Memory for the pages a table keeps of its files while it holds its lock (a few blocks of a few
// KiB each, up to tens of MiB on a large table). Fresh memory costs the system a fault for every
// 4 KiB the first time it is written, which for a whole product table cost more than reading it:
// here the pages come from large pieces that the system is asked to back with large pages, and a
// freed page is reused for the next one. The pieces go back to the system once no user is left
// (PageMemoryUser).
namespace files {

// `bytes` of page memory; sizes outside the pages' range come from the ordinary heap. Freed with
// the same size. Throws std::bad_alloc when neither has room.
void* AllocatePage(std::size_t bytes);
void FreePage(void* page, std::size_t bytes) noexcept;

// While one of these exists, emptied pieces are kept for the next pages; once the last one goes,
// every emptied piece is given back to the system.
class PageMemoryUser {
 public:
  PageMemoryUser();
  ~PageMemoryUser();
  PageMemoryUser(const PageMemoryUser&);
  PageMemoryUser& operator=(const PageMemoryUser&) = default;
};

// An allocator for containers of page bytes.
template <typename T>
struct PageAllocator {
  using value_type = T;
  PageAllocator() = default;
  template <typename U>
  PageAllocator(const PageAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return static_cast<T*>(AllocatePage(n * sizeof(T))); }
  void deallocate(T* p, std::size_t n) noexcept { FreePage(p, n * sizeof(T)); }
  template <typename U>
  bool operator==(const PageAllocator<U>&) const noexcept {
    return true;
  }
};

// How many pieces the page memory holds from the system now (for tests).
std::size_t PageMemoryPieces();

}  // namespace files
