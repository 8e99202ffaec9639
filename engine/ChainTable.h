// Items appended to numbered chains, each chain read in the order appended:
// three flat arrays for all chains instead of an array of its own per chain,
// emptied for the next use without giving back their room.
#pragma once

#include <cstddef>
#include <vector>

namespace KVX {

template <class T>
class ChainTable {
 public:
  void Append(int chain, const T& item) {
    const size_t slot = static_cast<size_t>(chain);
    if (slot >= first_.size()) {
      first_.resize(slot + 1, -1);
      last_.resize(slot + 1, -1);
    }
    const int index = static_cast<int>(items_.size());
    items_.push_back(item);
    next_.push_back(-1);
    if (last_[slot] < 0) {
      first_[slot] = index;
      used_.push_back(chain);
    } else {
      next_[static_cast<size_t>(last_[slot])] = index;
    }
    last_[slot] = index;
  }
  // f(item) for each item of the chain, in order; f may not append.
  template <class F>
  void ForEach(int chain, F f) {
    const size_t slot = static_cast<size_t>(chain);
    if (slot >= first_.size()) return;
    for (int i = first_[slot]; i >= 0; i = next_[static_cast<size_t>(i)]) f(items_[static_cast<size_t>(i)]);
  }
  void Clear() {
    for (int chain : used_) first_[static_cast<size_t>(chain)] = last_[static_cast<size_t>(chain)] = -1;
    used_.clear();
    items_.clear();
    next_.clear();
  }

 private:
  std::vector<int> first_;
  std::vector<int> last_;
  std::vector<int> next_;  // parallel to items_
  std::vector<T> items_;
  std::vector<int> used_;
};

}  // namespace KVX
