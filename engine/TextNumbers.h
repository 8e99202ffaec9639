// Numbers for texts in the order first met, open addressed: a look-up probes
// one flat array of hashes and compares one text of a single arena, where a
// node-based map of strings chases a bucket, a node and the node's text, and
// allocates for each text it keeps.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace KVX {

template <class Char>
class TextNumbers {
 public:
  using View = std::basic_string_view<Char>;

  // The number of text, a new one (the count so far) when it is new.
  int Number(View text) {
    if ((spans_.size() + 1) * 2 > slots_.size()) Grow(slots_.empty() ? 16 : slots_.size() * 2);
    const uint32_t hash = static_cast<uint32_t>(std::hash<View>{}(text));
    size_t i = hash & Mask();
    for (; slots_[i].number >= 0; i = (i + 1) & Mask())
      if (slots_[i].hash == hash && TextOf(slots_[i].number) == text) return slots_[i].number;
    const int number = static_cast<int>(spans_.size());
    spans_.emplace_back(arena_.size(), text.size());
    arena_.append(text);
    slots_[i] = {hash, number};
    return number;
  }
  size_t Size() const { return spans_.size(); }
  // Forgets every text, keeping the room.
  void Clear() {
    std::fill(slots_.begin(), slots_.end(), Slot{});
    spans_.clear();
    arena_.clear();
  }

 private:
  // Half of the hash beside the number: a slot of eight bytes.
  struct Slot {
    uint32_t hash = 0;
    int number = -1;
  };

  size_t Mask() const { return slots_.size() - 1; }
  View TextOf(int number) const {
    const auto& [offset, length] = spans_[static_cast<size_t>(number)];
    return View(arena_.data() + offset, length);
  }
  void Grow(size_t size) {
    std::vector<Slot> old(size);
    old.swap(slots_);
    for (const Slot& slot : old) {
      if (slot.number < 0) continue;
      size_t i = slot.hash & Mask();
      while (slots_[i].number >= 0) i = (i + 1) & Mask();
      slots_[i] = slot;
    }
  }

  std::vector<Slot> slots_;
  std::vector<std::pair<size_t, size_t>> spans_;  // offset and length in arena_
  std::basic_string<Char> arena_;
};

}  // namespace KVX
