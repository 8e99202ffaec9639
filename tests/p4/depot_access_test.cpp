// Input paths of type P4 resolved and synchronised through the wrapper that
// the library installs at load.
#include <gtest/gtest.h>

#include "deffile/DepotAccess.h"
#include "deffile/InputPath.h"
#include "p4/P4TestSupport.h"

using KVX::InputPath;
using SP = VornToolbox::StrictPath;

namespace {

// The defaults name the port and client that the fixture serves, so a failure case replaces just
// the part it wants to break.
InputPath Depot(const char* text, const char* port = "perforce:1666", const char* client = "build") {
  InputPath path(SP::KindDirectory);
  path.Assign(text, SP::P4Path | SP::KindDirectory);
  path.SetP4Port(port);
  path.SetP4ClientSpec(client);
  return path;
}

}  // namespace

class DepotAccess : public KvxTest::DepotTest {};

TEST_F(DepotAccess, ResolvesAndSynchronisesThroughTheClientView) {
  ASSERT_NE(KVX::GetDepotAccess(), nullptr);
  SP out;
  std::string error;
  EXPECT_TRUE(Depot("//depot/app/...").Resolve("C:\\base", out, error)) << error;
  // The view maps //depot/app/ to //build/prod/ and the client root is C:\ws. The trailing "..."
  // drops out and leaves a folder path that ends in a backslash.
  EXPECT_STREQ(out.GetText(), "C:\\ws\\prod\\");
  EXPECT_EQ(out.GetAttributes() & SP::KindMask, SP::KindDirectory);
  EXPECT_TRUE(Depot("//depot/app/a.txt").Resolve("C:\\base", out, error)) << error;
  EXPECT_STREQ(out.GetText(), "C:\\ws\\prod\\a.txt");
  // The input was declared a directory; the kind of the result follows the resolved path, which
  // names a file.
  EXPECT_EQ(out.GetAttributes() & SP::KindMask, SP::KindFile);

  std::string log;
  EXPECT_TRUE(Depot("//depot/app/...").Sync(log)) << log;
  EXPECT_EQ(log,
            "\ninfo:  //depot/app/a.txt#2 - updating C:\\ws\\prod\\a.txt"
            "\ninfo:  //depot/app/b/c.txt#1 - updating C:\\ws\\prod\\b\\c.txt");
  EXPECT_EQ(KvxTest::ReadFile(Host("ws/prod/a.txt")), "two");
  EXPECT_EQ(KvxTest::ReadFile(Host("ws/prod/b/c.txt")), "see");
  EXPECT_TRUE(Depot("//depot/app/...").Sync(log)) << log;
  // Two Resolve and two Sync calls make four connections: each call opens its own and closes it
  // again.
  EXPECT_EQ(depot_.Count("Init"), 4);
  EXPECT_EQ(depot_.Count("Final"), 4);
}

// A kit error must come back as false plus its text, not as an exception. Resolve and Sync can
// word the same path differently: //depot/other/... is outside the view for the one and has no
// files in the depot for the other.
TEST_F(DepotAccess, FailuresBecomeFalseWithTheKitsText) {
  struct Case {
    InputPath path;
    const char* resolveText;
    const char* syncText;
  } cases[] = {
      {Depot("//depot/app/...", "nohost:1666"), "error: Cannot open connection to server nohost:1666",
       "error: Cannot open connection to server nohost:1666"},
      {Depot("//depot/other/..."), "\nerror: //depot/other/... - file(s) not in client view of 'build'.",
       "\nerror: //depot/other/... - no such file(s) in the depot."},
      {Depot("//depot/app/...", "perforce:1666", "nobody"), "\nerror: Client 'nobody' unknown.",
       "\nerror: Client 'nobody' unknown."},
  };
  for (Case& k : cases) {
    SP out;
    std::string error, log;
    EXPECT_FALSE(k.path.Resolve("C:\\base", out, error));
    EXPECT_EQ(error, k.resolveText);
    EXPECT_FALSE(k.path.Sync(log));
    EXPECT_EQ(log, k.syncText);
  }
  // Three cases with two calls each give 6 Init calls. The two for nohost:1666 count as Init but
  // have no connection to close, which leaves 4 Final calls.
  EXPECT_EQ(depot_.Count("Init"), depot_.Count("Final") + 2);  // the unserved port opened nothing
}
