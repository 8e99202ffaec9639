// The factory registry, emptied and filled again in a process of its own.
#include <gtest/gtest.h>

#include "sysinfo/StlIString.h"

namespace {

class Counting : public IStringFactory {
 public:
  IStringPtr Create() override {
    ++created;
    return IStringPtr(new stltIString);
  }
  int created = 0;
};

class Other : public stltIString {};

TEST(StringFactories, DefaultPassesDuplicatesStayAndTheLastLeavesEmpty) {
  IStringFactory* stl = FindStringFactory(stlIString());
  IStringFactory* stlt = FindStringFactory(stltIString());
  ASSERT_EQ(GetDefaultStringFactory(), stl);

  // A second factory for a registered type is not taken.
  Counting duplicate;
  RegisterStringFactory(stlIString(), &duplicate);
  EXPECT_EQ(FindStringFactory(stlIString()), stl);
  // Its removal by owner leaves the registered one alone.
  UnregisterStringFactory(stlIString(), &duplicate);
  EXPECT_EQ(FindStringFactory(stlIString()), stl);

  Counting other;
  RegisterStringFactory(Other(), &other);
  // Removing the default hands it to a remaining factory, never the removed one.
  UnregisterStringFactory(stlIString());
  EXPECT_EQ(FindStringFactory(stlIString()), nullptr);
  IStringFactory* next = GetDefaultStringFactory();
  EXPECT_TRUE(next == stlt || next == &other);
  if (next == stlt)
    UnregisterStringFactory(stltIString());
  else
    UnregisterStringFactory(Other());
  EXPECT_NE(GetDefaultStringFactory(), next);
  EXPECT_NE(GetDefaultStringFactory(), nullptr);
  UnregisterStringFactory(stltIString());
  UnregisterStringFactory(Other());
  EXPECT_EQ(GetDefaultStringFactory(), nullptr);
  UnregisterStringFactory(Other());  // nothing registered: nothing happens

  // Filling again: the first becomes the default.
  RegisterStringFactory(Other(), &other);
  EXPECT_EQ(GetDefaultStringFactory(), &other);
  GetDefaultStringFactory()->Create();
  EXPECT_EQ(other.created, 1);
  RegisterStringFactory(stlIString(), stl);
  RegisterStringFactory(stltIString(), stlt);
  EXPECT_EQ(GetDefaultStringFactory(), &other);
  UnregisterStringFactory(Other());
  EXPECT_TRUE(GetDefaultStringFactory() == stl || GetDefaultStringFactory() == stlt);
}

}  // namespace
