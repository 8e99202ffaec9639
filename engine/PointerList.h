// The owning list of heap elements behind the selection lists and the
// dependency walk: each element that enters is a copy made by its NewCopy.
#pragma once

#include <cstddef>
#include <vector>

#include "toolbox/Errors.h"

namespace KVX {

template <class T>
class PointerList {
 public:
  PointerList() = default;
  PointerList(const PointerList& other) {
    items_.reserve(other.items_.size());
    try {
      for (const T* element : other.items_) items_.push_back(element->NewCopy());
    } catch (...) {
      Clear();
      throw;
    }
  }
  PointerList& operator=(const PointerList& other) {
    if (this == &other) return *this;
    Clear();
    for (const T* element : other.items_) Add(*element);
    return *this;
  }
  virtual ~PointerList() { Clear(); }

  int GetCount() const { return static_cast<int>(items_.size()); }
  T* GetAt(int index) const {
    CheckIndex(index);
    return items_[static_cast<size_t>(index)];
  }
  void CheckIndex(int index) const {
    if (index < 0) VornToolbox::ReportError(VornToolbox::ImproperCall, "Index value %d is less than 0", index);
    if (index >= GetCount())
      VornToolbox::ReportError(VornToolbox::ImproperCall, "Index value %d is too high. The list size is %d.", index,
                               GetCount());
  }
  void Add(const T& element) { Adopt(element.NewCopy()); }
  // Takes ownership of a heap element (the copy already made).
  void Adopt(T* element) {
    try {
      items_.push_back(element);
    } catch (...) {
      delete element;
      throw;
    }
  }
  void InsertAt(int index, const T& element) {
    if (index != GetCount()) CheckIndex(index);
    T* copy = element.NewCopy();
    try {
      items_.insert(items_.begin() + index, copy);
    } catch (...) {
      delete copy;
      throw;
    }
  }
  void RemoveAt(int index) {
    CheckIndex(index);
    delete items_[static_cast<size_t>(index)];
    items_.erase(items_.begin() + index);
  }
  // Deletes the elements and keeps the room they took.
  void ClearKeepingRoom() {
    for (T* element : items_) delete element;
    items_.clear();
  }
  void Clear() {
    for (T* element : items_) delete element;
    items_.clear();
    items_.shrink_to_fit();
  }
  void Swap(PointerList& other) noexcept { items_.swap(other.items_); }
  void Reserve(int count) { items_.reserve(static_cast<size_t>(count)); }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }

 private:
  std::vector<T*> items_;
};

}  // namespace KVX
