// The wrapper's constructor when its members cannot be allocated: each of
// the three allocations failing in turn. The members that were allocated are
// freed (the sanitizer build keeps its own allocator and skips this).
#include <gtest/gtest.h>

#include <new>

#include "p4/zqp4api.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KVX_OWN_ALLOCATOR 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KVX_OWN_ALLOCATOR 0
#endif
#endif
#ifndef KVX_OWN_ALLOCATOR
#define KVX_OWN_ALLOCATOR 1
#endif

namespace {
int failAt = 0;  // the allocation that fails, counted from 1 (0: none)
int made = 0;    // allocations made here
}  // namespace

#if KVX_OWN_ALLOCATOR
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (failAt > 0 && --failAt == 0) return nullptr;
  try {
    void* p = ::operator new(size);
    ++made;
    return p;
  } catch (...) {
    return nullptr;
  }
}
#endif

namespace {

TEST(WrapperOutOfMemory, EachFailedAllocationRaises65999) {
#if !KVX_OWN_ALLOCATOR
  GTEST_SKIP() << "the sanitizer's allocator is in place";
#endif
  for (int k = 1; k <= 3; ++k) {
    failAt = k;
    made = 0;
    try {
      ZQP4API::CZQP4Api api("perforce:1666", "build", 1);
      ADD_FAILURE() << "no exception for allocation " << k;
    } catch (ZQP4API::CZQP4API_OUT_OF_MEMORY& e) {
      EXPECT_EQ(e.GetCode(), 65999u);
      EXPECT_STREQ(e.GetArgument(), "ConstructorCZQP4Api");
    }
    EXPECT_EQ(made, 2) << k;  // the other two were made; their owners free them
  }
  failAt = 0;
}

}  // namespace
