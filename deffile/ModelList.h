// The base of the data model's lists: a deque of elements with checked
// indexes.
#pragma once

#include <cstddef>
#include <deque>

namespace KVX {

// Elements are held in a deque so that pointers to them (selections, owners)
// stay valid when the list grows.
template <class T>
class ModelList {
 public:
  int Size() const { return static_cast<int>(items.size()); }
  bool IsEmpty() const { return items.empty(); }
  T& operator[](int index) { return items[static_cast<size_t>(index)]; }
  const T& operator[](int index) const { return items[static_cast<size_t>(index)]; }
  void Resize(int size) { items.resize(static_cast<size_t>(size)); }
  auto begin() { return items.begin(); }
  auto end() { return items.end(); }
  auto begin() const { return items.begin(); }
  auto end() const { return items.end(); }

  std::deque<T> items;

 protected:
  void CheckIndexWith(const char* format, int index) const;
};

}  // namespace KVX
