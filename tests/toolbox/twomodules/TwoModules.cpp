// Two modules that carry the toolbox share one output object: the first
// creates it, the second finds it through the first one's export.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

namespace {

struct Module {
  void* handle = nullptr;
  template <class F>
  F Get(const char* name) {
    return reinterpret_cast<F>(dlsym(handle, name));
  }
};

Module Open(const char* name) {
  Module m;
  std::string path = std::string(KVX_FIXTURE_DIR) + "/" + name;
  m.handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  EXPECT_NE(m.handle, nullptr) << dlerror();
  return m;
}

using GetShared = int (*)(void**);

TEST(TwoModules, ShareOneOutputObject) {
  Module a = Open("libkvx_fixture_a.so");
  Module b = Open("libkvx_fixture_b.so");
  ASSERT_TRUE(a.handle && b.handle);

  // Before any toolbox use a module hands out nothing.
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(b.Get<GetShared>("ZQ_VornToolbox_VornOutput_GetSharedGlobalData")(&out), 0);
  EXPECT_EQ(out, nullptr);

  void* objectA = a.Get<void* (*)()>("FixtureOutput")();
  ASSERT_NE(objectA, nullptr);
  void* objectB = b.Get<void* (*)()>("FixtureOutput")();
  EXPECT_EQ(objectA, objectB);
  b.Get<GetShared>("ZQ_VornToolbox_VornOutput_GetSharedGlobalData")(&out);
  EXPECT_EQ(out, objectA);

  // An error recorded in one is seen by the other.
  a.Get<void (*)(int)>("FixtureSetErrorCode")(-33);
  EXPECT_EQ(b.Get<int (*)()>("FixtureErrorCode")(), -33);
  a.Get<void (*)(int)>("FixtureSetErrorCode")(0);

  // A report raised in b reaches the log that a reads.
  EXPECT_EQ(b.Get<int (*)(int)>("FixtureRaise")(-21), -21);
  auto next = a.Get<const char* (*)()>("FixtureNextMessage");
  std::vector<std::string> lines;
  while (const char* m = next()) lines.push_back(m);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[2], "*** Error: An internal tool or library returned an error. (Error code -21)");

  // Unloading the module that found the object leaves it alive.
  dlclose(b.handle);
  a.Get<void (*)(const char*)>("FixtureLog")("still here");
  EXPECT_STREQ(next(), "still here");
  EXPECT_EQ(a.Get<void* (*)()>("FixtureOutput")(), objectA);
  dlclose(a.handle);
}

}  // namespace
