// A table from pointers to small values, open addressed: a lookup probes one
// flat array, where a node-based map chases a bucket and a node. Entries are
// only added; a pointer is never null.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace KVX {

// Where a pointer's search starts in a table of mask + 1 slots (a power of
// two): its bits mixed, so that pointers a record apart spread.
inline size_t PointerHome(const void* key, size_t mask) {
  uint64_t x = reinterpret_cast<uintptr_t>(key);
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  return static_cast<size_t>(x) & mask;
}

template <class V>
class PointerTable {
 public:
  // The value of key, else null; valid until the next Insert.
  const V* Find(const void* key) const {
    if (slots_.empty()) return nullptr;
    for (size_t i = Home(key);; i = (i + 1) & Mask()) {
      if (slots_[i].first == key) return &slots_[i].second;
      if (!slots_[i].first) return nullptr;
    }
  }
  V* Find(const void* key) { return const_cast<V*>(std::as_const(*this).Find(key)); }
  // key must not be in the table yet.
  void Insert(const void* key, const V& value) {
    if ((count_ + 1) * 2 > slots_.size()) Grow();
    Place(key, value);
    ++count_;
  }
  size_t Size() const { return count_; }
  // Empties the table, keeping its room.
  void Clear() {
    std::fill(slots_.begin(), slots_.end(), std::pair<const void*, V>{});
    count_ = 0;
  }
  // Asks for the line of key's first slot, for a look-up soon after.
  void Prefetch(const void* key) const {
    if (!slots_.empty()) __builtin_prefetch(&slots_[Home(key)]);
  }

 private:
  size_t Mask() const { return slots_.size() - 1; }
  size_t Home(const void* key) const { return PointerHome(key, Mask()); }
  void Place(const void* key, const V& value) {
    size_t i = Home(key);
    while (slots_[i].first) i = (i + 1) & Mask();
    slots_[i] = {key, value};
  }
  void Grow() {
    std::vector<std::pair<const void*, V>> old(slots_.empty() ? 16 : slots_.size() * 2);
    old.swap(slots_);
    for (const auto& [key, value] : old)
      if (key) Place(key, value);
  }

  std::vector<std::pair<const void*, V>> slots_;
  size_t count_ = 0;
};

}  // namespace KVX
