#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

// Lists of rows whose texts are held one after another in large pieces of memory instead of a
// string apiece: the lists an update keeps of its products without rates and of its skipped lines
// grow with the database and the file, and a string per text cost three to four times the text.
// Read back, a row comes out as a `Row` of its own.
namespace update {

// `Traits` names the row's texts and the rest of it:
//   static constexpr std::size_t kTexts;
//   using Rest = ...;  // what is not text, copied as it is
//   static std::array<std::string_view, kTexts> Texts(const Row&);
//   static Rest RestOf(const Row&);
//   static Row Make(const std::array<std::string_view, kTexts>&, const Rest&);
template <typename Row, typename Traits>
class PackedRows {
  static constexpr std::size_t K = Traits::kTexts;

 public:
  using value_type = Row;
  using Texts = std::array<std::string_view, K>;
  using Rest = typename Traits::Rest;

  class const_iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = Row;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = Row;

    const_iterator() = default;
    const_iterator(const PackedRows* rows, std::size_t row) : rows_(rows), row_(row) {}
    Row operator*() const { return (*rows_)[row_]; }
    const_iterator& operator++() {
      ++row_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++row_;
      return before;
    }
    bool operator==(const const_iterator&) const = default;

   private:
    const PackedRows* rows_ = nullptr;
    std::size_t row_ = 0;
  };
  using iterator = const_iterator;

  PackedRows() = default;
  PackedRows(std::initializer_list<Row> rows) {
    for (const Row& row : rows) push_back(row);
  }

  void Add(const Texts& texts, const Rest& rest) {
    std::size_t size = 0;
    for (const std::string_view text : texts) size += text.size();
    if (chunks_.empty() || chunks_.back().capacity() - chunks_.back().size() < size) {
      chunks_.emplace_back().reserve(std::max(size, kChunk));
    }
    std::string& chunk = chunks_.back();
    Place place{static_cast<std::uint32_t>(chunks_.size() - 1),
                static_cast<std::uint32_t>(chunk.size()),
                {}};
    for (std::size_t k = 0; k < K; ++k) {
      chunk.append(texts[k]);
      place.lengths[k] = static_cast<std::uint32_t>(texts[k].size());
    }
    places_.push_back(place);
    rests_.push_back(rest);
  }
  void push_back(const Row& row) { Add(Traits::Texts(row), Traits::RestOf(row)); }

  // Room for `rows` rows beside their texts: a list grown by doubling holds the old and the new
  // copy at once while it grows.
  void reserve(std::size_t rows) {
    places_.reserve(rows);
    rests_.reserve(rows);
  }
  std::size_t size() const { return places_.size(); }
  bool empty() const { return places_.empty(); }
  void clear() {
    chunks_.clear();
    places_.clear();
    rests_.clear();
  }

  Row operator[](std::size_t row) const {
    const Place& place = places_[row];
    const std::string_view chunk = chunks_[place.chunk];
    Texts texts;
    std::size_t offset = place.offset;
    for (std::size_t k = 0; k < K; ++k) {
      texts[k] = chunk.substr(offset, place.lengths[k]);
      offset += place.lengths[k];
    }
    return Traits::Make(texts, rests_[row]);
  }
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size()}; }

  friend bool operator==(const PackedRows& a, const PackedRows& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
  }
  friend bool operator==(const PackedRows& a, const std::vector<Row>& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
  }

 private:
  // A piece is never grown, so that adding never holds a piece twice while it moves.
  static constexpr std::size_t kChunk = std::size_t{1} << 20;

  struct Place {
    std::uint32_t chunk;
    std::uint32_t offset;
    std::array<std::uint32_t, K> lengths;
  };

  std::vector<std::string> chunks_;
  std::vector<Place> places_;
  std::vector<Rest> rests_;
};

}  // namespace update
