#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace paradox {

// The block each key of a keyed table lies in, for the integrity check's block hints: the keys
// one after another, their blocks beside them, and an open-addressed table over both. A map of
// strings cost a node and a string per record (about 70 bytes, 21 MB at 300,000 products) where
// this costs the key's bytes and about 10 more. The first block a key is met in is the one kept.
class KeyBlocks {
 public:
  // Emptied, for keys of `keyBytes` bytes, room made for `expected` of them.
  void Reset(std::size_t keyBytes, std::size_t expected) {
    keyBytes_ = keyBytes;
    keys_.clear();
    blocks_.clear();
    keys_.reserve(expected * keyBytes);
    blocks_.reserve(expected);
    slots_.assign(std::bit_ceil(expected * 2 + 2), 0);
  }

  void Add(std::span<const std::uint8_t> key, std::uint16_t block) {
    if ((blocks_.size() + 1) * 2 > slots_.size()) Grow();
    const std::string_view text = View(key);
    std::size_t slot = Hash(text);
    for (; slots_[slot] != 0; slot = Next(slot)) {
      if (KeyAt(slots_[slot] - 1) == text) return;
    }
    keys_.append(text);
    blocks_.push_back(block);
    slots_[slot] = static_cast<std::uint32_t>(blocks_.size());
  }

  std::optional<std::uint16_t> Find(std::span<const std::uint8_t> key) const {
    if (slots_.empty()) return std::nullopt;
    const std::string_view text = View(key);
    for (std::size_t slot = Hash(text); slots_[slot] != 0; slot = Next(slot)) {
      if (KeyAt(slots_[slot] - 1) == text) return blocks_[slots_[slot] - 1];
    }
    return std::nullopt;
  }

 private:
  static std::string_view View(std::span<const std::uint8_t> key) {
    return {reinterpret_cast<const char*>(key.data()), key.size()};
  }
  std::string_view KeyAt(std::size_t entry) const {
    return std::string_view(keys_).substr(entry * keyBytes_, keyBytes_);
  }
  std::size_t Hash(std::string_view text) const {
    return std::hash<std::string_view>{}(text) & (slots_.size() - 1);
  }
  std::size_t Next(std::size_t slot) const { return (slot + 1) & (slots_.size() - 1); }

  void Grow() {
    std::vector<std::uint32_t> old = std::move(slots_);
    slots_.assign(std::max<std::size_t>(old.size() * 2, 4), 0);
    for (const std::uint32_t entry : old) {
      if (entry == 0) continue;
      std::size_t slot = Hash(KeyAt(entry - 1));
      while (slots_[slot] != 0) slot = Next(slot);
      slots_[slot] = entry;
    }
  }

  std::size_t keyBytes_ = 0;
  std::string keys_;
  std::vector<std::uint16_t> blocks_;
  std::vector<std::uint32_t> slots_;  // entry + 1; 0: free
};

}  // namespace paradox
