#pragma once

#include <cstddef>

// The system side of the page memory: large pieces mapped and given back.
namespace files::page_memory {

// `bytes` (a multiple of the large page size) aligned to `bytes`, asked to be backed by large pages
// where the system can; nullptr when the system has no room.
void* MapPiece(std::size_t bytes) noexcept;
void UnmapPiece(void* piece, std::size_t bytes) noexcept;

}  // namespace files::page_memory
