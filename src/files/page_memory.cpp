/*
 * Serves blocks of 1 to 64 KiB as power-of-two pages cut from 2 MiB pieces, with the bookkeeping
 * in one arena behind one mutex. AllocatePage looks for a piece of the right page size with room,
 * then recuts an empty one, then maps a new one, and falls back on the heap. FreePage finds the
 * piece again by address. Emptied pieces are kept for reuse while a PageMemoryUser lives, and
 * unmapped once the last is gone.
 */
#include "files/page_memory.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "files/page_memory_system.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) && !defined(__SANITIZE_ADDRESS__)
// Clang reports the sanitizer through __has_feature, GCC by defining this macro; defining it here
// lets one test serve both.
#define __SANITIZE_ADDRESS__ 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define PELMARIN_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define PELMARIN_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define PELMARIN_POISON(p, n) ((void)(p), (void)(n))
#define PELMARIN_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace files {
namespace {

// A large page on x86-64 and ARM64; a piece holds pages of one size.
constexpr std::size_t kPieceBytes = std::size_t{2} << 20;
constexpr std::size_t kSmallestPage = std::size_t{2} << 10;
constexpr std::size_t kLargestPage = std::size_t{64} << 10;

struct Piece {
  std::uint8_t* base = nullptr;
  std::size_t pageBytes = 0;
  std::size_t fresh = 0;             // pages from the start never handed out yet
  std::vector<std::uint32_t> freed;  // pages handed out and given back
  // Pages now handed out, equal to fresh minus the freed ones; only at 0 may the piece be recut or
  // unmapped.
  std::size_t used = 0;
};

struct Arena {
  std::mutex mutex;
  std::map<std::uintptr_t, Piece> pieces;  // by base address
  std::size_t users = 0;
};

// Never destroyed: a page may be freed while static objects are destroyed.
Arena& TheArena() {
  static Arena* arena = new Arena;
  return *arena;
}

// The page size `bytes` is served from; 0 for the ordinary heap.
std::size_t PageBytesFor(std::size_t bytes) {
  // 1000 bytes go to the heap, 1024 get a 2 KiB page, 3000 get 4 KiB, 65537 go to the heap. Under
  // half the smallest page, more than half of it would be wasted.
  if (bytes < kSmallestPage / 2 || bytes > kLargestPage) return 0;
  std::size_t size = kSmallestPage;
  while (size < bytes) size *= 2;
  return size;
}

void Reset(Piece& piece, std::size_t pageBytes) {
  piece.pageBytes = pageBytes;
  piece.fresh = 0;
  piece.freed.clear();
  piece.used = 0;
}

void GiveBackEmpty(Arena& arena) {
  for (auto it = arena.pieces.begin(); it != arena.pieces.end();) {
    if (it->second.used != 0) {
      ++it;
      continue;
    }
    // Poison marks belong to addresses: left in place, they would trip whatever is mapped there
    // next.
    PELMARIN_UNPOISON(it->second.base, kPieceBytes);
    page_memory::UnmapPiece(it->second.base, kPieceBytes);
    it = arena.pieces.erase(it);
  }
}

void* Take(Piece& piece) {
  std::uint8_t* page = nullptr;
  // Given-back pages go first, since their memory has usually been touched already and costs no
  // new fault.
  if (!piece.freed.empty()) {
    page = piece.base + std::size_t{piece.freed.back()} * piece.pageBytes;
    piece.freed.pop_back();
  } else {
    page = piece.base + piece.fresh * piece.pageBytes;
    ++piece.fresh;
  }
  ++piece.used;
  PELMARIN_UNPOISON(page, piece.pageBytes);
  return page;
}

// With 64 KiB pages the 32nd still fits (32 times 64 KiB is 2 MiB), the 33rd does not.
bool HasRoom(const Piece& piece) {
  return !piece.freed.empty() || (piece.fresh + 1) * piece.pageBytes <= kPieceBytes;
}

}  // namespace

void* AllocatePage(std::size_t bytes) {
  const std::size_t pageBytes = PageBytesFor(bytes);
  if (pageBytes == 0) return ::operator new(bytes);
  Arena& arena = TheArena();
  {
    const std::lock_guard lock(arena.mutex);
    Piece* empty = nullptr;
    for (auto& [base, piece] : arena.pieces) {
      if (piece.pageBytes == pageBytes && HasRoom(piece)) return Take(piece);
      if (piece.used == 0 && empty == nullptr) empty = &piece;
    }
    if (empty != nullptr) {
      Reset(*empty, pageBytes);
      return Take(*empty);
    }
    if (void* mapped = page_memory::MapPiece(kPieceBytes)) {
      Piece piece;
      piece.base = static_cast<std::uint8_t*>(mapped);
      Reset(piece, pageBytes);
      PELMARIN_POISON(piece.base, kPieceBytes);
      // Take must count on the copy stored in the map, not on the local piece.
      auto placed = arena.pieces.emplace(reinterpret_cast<std::uintptr_t>(mapped), piece);
      return Take(placed.first->second);
    }
  }
  // The system has no large piece to give: the page comes from the ordinary heap.
  return ::operator new(bytes);
}

void FreePage(void* page, std::size_t bytes) noexcept {
  if (page == nullptr) return;
  if (PageBytesFor(bytes) != 0) {
    Arena& arena = TheArena();
    const std::lock_guard lock(arena.mutex);
    const auto at = reinterpret_cast<std::uintptr_t>(page);
    // Finds the first piece above the address, so the one before it is the only piece that can
    // hold the page; a page outside that one came from the heap fallback.
    auto it = arena.pieces.upper_bound(at);
    if (it != arena.pieces.begin()) {
      --it;
      Piece& piece = it->second;
      if (at < it->first + kPieceBytes) {
        const std::size_t index = (at - it->first) / piece.pageBytes;
        PELMARIN_POISON(page, piece.pageBytes);
        piece.freed.push_back(static_cast<std::uint32_t>(index));
        if (--piece.used == 0) {
          Reset(piece, piece.pageBytes);
          if (arena.users == 0) GiveBackEmpty(arena);
        }
        return;
      }
    }
  }
  ::operator delete(page);
}

PageMemoryUser::PageMemoryUser() {
  Arena& arena = TheArena();
  const std::lock_guard lock(arena.mutex);
  ++arena.users;
}

// A copy counts as a user of its own, because its destructor will count down too.
PageMemoryUser::PageMemoryUser(const PageMemoryUser&) : PageMemoryUser() {}

PageMemoryUser::~PageMemoryUser() {
  Arena& arena = TheArena();
  const std::lock_guard lock(arena.mutex);
  if (--arena.users == 0) GiveBackEmpty(arena);
}

std::size_t PageMemoryPieces() {
  Arena& arena = TheArena();
  const std::lock_guard lock(arena.mutex);
  return arena.pieces.size();
}

}  // namespace files
