// Error-context guards: armed on entry to an operation with a message and its
// arguments; when the scope is left by an exception the guard adds its line
// at the front of the report. A text key (printf format) goes to the
// developer lines, a resource id (u32) to the localized user lines.
// Stored arguments must outlive the guard.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <new>
#include <tuple>
#include <type_traits>
#include <utility>

#include "toolbox/Errors.h"
#include "toolbox/ExceptionTranslator.h"

namespace VornToolbox {

class ErrorContextFunctor {
 public:
  virtual ~ErrorContextFunctor() = default;
  virtual void Call() = 0;
};

namespace detail {

template <class T>
auto StoredValue(T value) {
  using D = std::decay_t<T>;
  if constexpr (std::is_pointer_v<D> || std::is_array_v<std::remove_reference_t<T>>) {
    return static_cast<const void*>(value);
  } else if constexpr (std::is_enum_v<D>) {
    return static_cast<std::underlying_type_t<D>>(value);
  } else if constexpr (std::is_same_v<D, bool> || std::is_same_v<D, char> || std::is_same_v<D, short> ||
                       std::is_same_v<D, unsigned short>) {
    return static_cast<int>(value);
  } else {
    return value;
  }
}

template <class Key, class... Args>
class ErrorContextCall final : public ErrorContextFunctor {
 public:
  ErrorContextCall(Key key, Args... args) : key_(key), args_(args...) {}
  void Call() override {
    std::apply(
        [this](auto... a) {
          if constexpr (std::is_same_v<Key, const char*>)
            AddErrorMessageToDebugLog(key_, a...);
          else
            AddErrorMessageToUserLog(key_, a...);
        },
        args_);
  }

 private:
  Key key_;
  std::tuple<Args...> args_;
};

// The text form whose values are made only when its line is written.
template <class Make>
class LazyErrorContextCall final : public ErrorContextFunctor {
 public:
  LazyErrorContextCall(const char* format, Make make) : format_(format), make_(std::move(make)) {}
  void Call() override {
    std::apply([this](auto... a) { AddErrorMessageToDebugLog(format_, a...); }, make_());
  }

 private:
  const char* format_;
  Make make_;
};

}  // namespace detail

// A guard is made where it is declared (the Make functions return it
// without a copy): its functor lives in the guard's own room when it fits,
// so that arming a guard allocates nothing, else on the heap.
class ErrorContext {
 public:
  ErrorContext() = default;
  template <class F, class... Args>
  explicit ErrorContext(std::in_place_type_t<F>, Args&&... args) {
    if constexpr (sizeof(F) <= sizeof room_ && alignof(F) <= alignof(std::max_align_t)) {
      functor_ = new (room_) F(std::forward<Args>(args)...);
      inRoom_ = true;
    } else {
      functor_ = new (std::nothrow) F(std::forward<Args>(args)...);
    }
  }
  ErrorContext(const ErrorContext&) = delete;
  ErrorContext& operator=(const ErrorContext&) = delete;
  ~ErrorContext() {
    // Only an exception that leaves this scope counts, not one already in
    // flight when the guard was armed (a guard used while unwinding).
    if (functor_ && std::uncaught_exceptions() > inFlight_) {
      try {
        functor_->Call();
      } catch (...) {
      }
    }
    if (inRoom_)
      functor_->~ErrorContextFunctor();
    else
      delete functor_;
  }

 private:
  alignas(std::max_align_t) unsigned char room_[48];
  ErrorContextFunctor* functor_ = nullptr;
  int inFlight_ = std::uncaught_exceptions();
  bool inRoom_ = false;
};

// The text form: key is a printf format, the arguments are its values.
template <class... Args>
ErrorContext MakeErrorContext(const char* format, Args... args) {
  static_assert(sizeof...(Args) <= 3, "a guard takes at most three arguments");
  RaisePendingStackOverflow();
  using F = detail::ErrorContextCall<const char*, decltype(detail::StoredValue(args))...>;
  return ErrorContext(std::in_place_type<F>, format, detail::StoredValue(args)...);
}

// The text form for values that cost a look-up: make() returns the tuple of
// the format's values, and runs only when an exception leaves the scope.
template <class Make>
ErrorContext MakeLazyErrorContext(const char* format, Make make) {
  RaisePendingStackOverflow();
  return ErrorContext(std::in_place_type<detail::LazyErrorContextCall<Make>>, format, std::move(make));
}

// The resource form: key is a string id, the arguments are its inserts.
template <class... Args>
ErrorContext MakeErrorContext(uint32_t resourceId, Args... args) {
  static_assert(sizeof...(Args) <= 2, "a resource guard takes at most two arguments");
  RaisePendingStackOverflow();
  using F = detail::ErrorContextCall<uint32_t, decltype(detail::StoredValue(args))...>;
  return ErrorContext(std::in_place_type<F>, resourceId, detail::StoredValue(args)...);
}
template <class... Args>
ErrorContext MakeErrorContext(int resourceId, Args... args) {
  return MakeErrorContext(static_cast<uint32_t>(resourceId), args...);
}

}  // namespace VornToolbox

#define KVX_GUARD_CAT2(a, b) a##b
#define KVX_GUARD_CAT(a, b) KVX_GUARD_CAT2(a, b)
// Arms a guard for the rest of the scope.
#define VORN_GUARD(...) \
  ::VornToolbox::ErrorContext KVX_GUARD_CAT(vornGuard_, __LINE__) = ::VornToolbox::MakeErrorContext(__VA_ARGS__)
