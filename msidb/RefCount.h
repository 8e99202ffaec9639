// Reference-counted objects and the smart pointers that own them. Counts are
// plain integers: an object and its pointers belong to one thread at a time.
#pragma once

#include <cstdint>
#include <utility>

class RefCount {
 public:
  RefCount() = default;
  // A copy is a new object: it starts without references.
  RefCount(const RefCount&) {}
  RefCount& operator=(const RefCount&) { return *this; }
  virtual ~RefCount() = default;

  uint32_t AddRef() { return ++count_; }
  // Deletes the object when the last reference goes.
  uint32_t Release() {
    uint32_t n = --count_;
    if (n == 0) delete this;
    return n;
  }
  uint32_t GetRefCount() const { return count_; }

 private:
  uint32_t count_ = 0;
};

// Holds one reference to a T (or nothing).
template <class T>
class SmartPtr {
 public:
  SmartPtr() = default;
  SmartPtr(T* object) : ptr_(object) {
    if (ptr_) ptr_->AddRef();
  }
  SmartPtr(const SmartPtr& other) : SmartPtr(other.ptr_) {}
  template <class U>
  SmartPtr(const SmartPtr<U>& other) : SmartPtr(other.Get()) {}
  SmartPtr(SmartPtr&& other) noexcept : ptr_(other.ptr_) { other.ptr_ = nullptr; }
  virtual ~SmartPtr() { Reset(); }

  SmartPtr& operator=(const SmartPtr& other) {
    Reset(other.ptr_);
    return *this;
  }
  SmartPtr& operator=(SmartPtr&& other) noexcept {
    if (this != &other) {
      T* old = ptr_;
      ptr_ = other.ptr_;
      other.ptr_ = nullptr;
      if (old) old->Release();
    }
    return *this;
  }

  // Takes a reference to the new object before giving up the old one, so
  // that assigning an object to a pointer that already holds it is safe.
  void Reset(T* object = nullptr) {
    if (object) object->AddRef();
    T* old = ptr_;
    ptr_ = object;
    if (old) old->Release();
  }

  T* Get() const { return ptr_; }
  T* operator->() const { return ptr_; }
  T& operator*() const { return *ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }
  bool IsNull() const { return ptr_ == nullptr; }

 protected:
  T* ptr_ = nullptr;
};

// The pointer in which the installer objects are handed out and hold each
// other.
template <class T>
class MsiSmartPtr : public SmartPtr<T> {
 public:
  using SmartPtr<T>::SmartPtr;
  MsiSmartPtr() = default;
  MsiSmartPtr(const MsiSmartPtr& other) : SmartPtr<T>(other) {}
  MsiSmartPtr(MsiSmartPtr&& other) noexcept : SmartPtr<T>(std::move(other)) {}
  MsiSmartPtr& operator=(const MsiSmartPtr& other) {
    SmartPtr<T>::operator=(other);
    return *this;
  }
  MsiSmartPtr& operator=(MsiSmartPtr&& other) noexcept {
    SmartPtr<T>::operator=(std::move(other));
    return *this;
  }
  ~MsiSmartPtr() override = default;
};
