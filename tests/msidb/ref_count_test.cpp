// Reference counts and the smart pointers that hold them.
#include <gtest/gtest.h>

#include <utility>

#include "msidb/RefCount.h"

namespace {

// Counts the objects destroyed, so that a test sees one freed too early.
struct Counted : RefCount {
  // The counter belongs to the test and must outlive the object, whose destructor writes to it.
  explicit Counted(int* destroyed) : destroyed_(destroyed) {}
  ~Counted() override { ++*destroyed_; }
  int* destroyed_;
};

TEST(SmartPtr, HoldsOneReferenceAndFreesWithTheLast) {
  int destroyed = 0;
  {
    SmartPtr<Counted> a(new Counted(&destroyed));
    EXPECT_EQ(a->GetRefCount(), 1u);
    {
      SmartPtr<Counted> b = a;
      EXPECT_EQ(a->GetRefCount(), 2u);
      // A move hands over b's reference without adding one, so the count stays at 2 and the null b
      // has nothing to release later.
      SmartPtr<Counted> c = std::move(b);
      EXPECT_TRUE(b.IsNull());
      EXPECT_EQ(a->GetRefCount(), 2u);
    }
    EXPECT_EQ(a->GetRefCount(), 1u);
    EXPECT_EQ(destroyed, 0);
  }
  EXPECT_EQ(destroyed, 1);
}

TEST(SmartPtr, SelfAssignmentAndResetToTheHeldObjectKeepItAlive) {
  int destroyed = 0;
  SmartPtr<Counted> p(new Counted(&destroyed));
  SmartPtr<Counted>& same = p;
  // p holds the only reference. Releasing it before taking the new one would destroy the object
  // that is being assigned.
  p = same;
  EXPECT_EQ(destroyed, 0);
  ASSERT_FALSE(p.IsNull());
  EXPECT_EQ(p->GetRefCount(), 1u);
  // A self-move must not leave p null either.
  p = std::move(same);
  EXPECT_EQ(destroyed, 0);
  ASSERT_FALSE(p.IsNull());
  EXPECT_EQ(p->GetRefCount(), 1u);
  p.Reset(p.Get());
  EXPECT_EQ(destroyed, 0);
  EXPECT_EQ(p->GetRefCount(), 1u);

  MsiSmartPtr<Counted> m(new Counted(&destroyed));
  MsiSmartPtr<Counted>& alias = m;
  m = alias;
  m.Reset(m.Get());
  EXPECT_EQ(destroyed, 0);
  EXPECT_EQ(m->GetRefCount(), 1u);

  p.Reset();
  m.Reset();
  // Both objects count into the same variable, one for p and one for m.
  EXPECT_EQ(destroyed, 2);
}

}  // namespace
