// A table from pointers to their places in a dense array of them, open
// addressed: a slot holds only the place, and a look-up compares the pointer
// found there. A fourth of PointerTable's room, for large tables that a
// close probes at random. Entries are only added; the array only grows.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/PointerTable.h"

namespace KVX {

template <class T>
class IndexTable {
 public:
  // items: the array the places refer to; it outlives the table.
  explicit IndexTable(const std::vector<T*>& items) : items_(items) {}
  IndexTable(const IndexTable&) = delete;
  IndexTable& operator=(const IndexTable&) = delete;

  // The place of key, else -1.
  int Find(const void* key) const {
    if (slots_.empty()) return -1;
    for (size_t i = Home(key);; i = (i + 1) & Mask()) {
      if (slots_[i] == kEmpty) return -1;
      if (items_[slots_[i]] == key) return static_cast<int>(slots_[i]);
    }
  }
  // items[place] is key, which is not in the table yet.
  void Insert(const void* key, uint32_t place) {
    if ((count_ + 1) * 2 > slots_.size()) Grow();
    Place(key, place);
    ++count_;
  }
  // Empties the table, keeping its room.
  void Clear() {
    std::fill(slots_.begin(), slots_.end(), kEmpty);
    count_ = 0;
  }
  // Asks for the line of key's first slot, for a look-up soon after.
  void Prefetch(const void* key) const {
    if (!slots_.empty()) __builtin_prefetch(&slots_[Home(key)]);
  }

 private:
  static constexpr uint32_t kEmpty = UINT32_MAX;

  size_t Mask() const { return slots_.size() - 1; }
  size_t Home(const void* key) const { return PointerHome(key, Mask()); }
  void Place(const void* key, uint32_t place) {
    size_t i = Home(key);
    while (slots_[i] != kEmpty) i = (i + 1) & Mask();
    slots_[i] = place;
  }
  void Grow() {
    std::vector<uint32_t> old(slots_.empty() ? 16 : slots_.size() * 2, kEmpty);
    old.swap(slots_);
    for (uint32_t place : old)
      if (place != kEmpty) Place(items_[place], place);
  }

  const std::vector<T*>& items_;
  std::vector<uint32_t> slots_;
  size_t count_ = 0;
};

}  // namespace KVX
