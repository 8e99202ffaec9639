/*
 * Exercises how an InputPath becomes a usable local path. Plain file paths are joined to a base
 * folder or kept when absolute, while depot paths are handed to whichever DepotAccess is currently
 * installed. A fake access stands in for the real one, so the tests can choose the local path or
 * error that comes back and see which port, client and depot path were passed. The access is
 * shared state: a test that swaps it has to put the earlier one back before its fake goes out of
 * scope.
 */
#include <gtest/gtest.h>

#include "deffile/DefFileTestSupport.h"
#include "deffile/DepotAccess.h"
#include "deffile/InputPath.h"

using namespace KVX;
using SP = VornToolbox::StrictPath;

namespace {

// Only GetLocalPath writes seen and obeys fail. Sync always succeeds and leaves seen alone, so the
// tests can still sync while lookups are failing.
class FakeDepot : public DepotAccess {
 public:
  bool GetLocalPath(const std::string& port, const std::string& client, const char* depotPath, std::string& local,
                    std::string& error) override {
    seen = port + "|" + client + "|" + depotPath;
    if (fail) {
      error = "connect failed";
      return false;
    }
    local = localText;
    return true;
  }
  bool Sync(const std::string&, const std::string&, const char* depotPath, std::string& log, std::string&) override {
    log = std::string("synced ") + depotPath;
    return true;
  }
  std::string localText, seen;
  bool fail = false;
};

// The result of Assign is not checked, so text that the path refuses gives an InputPath for which
// IsP4 may be false; callers passing doubtful text must test that first.
InputPath DepotPath(const char* text) {
  InputPath path(SP::KindDirectory);
  path.Assign(text, SP::P4Path | SP::KindDirectory);
  path.SetP4Port("perforce:1666");
  path.SetP4ClientSpec("build");
  return path;
}

}  // namespace

TEST(InputPath, ResolvesFilePathsAgainstTheBase) {
  InputPath relative(SP::KindDirectory);
  relative.Assign("sub\\dir", SP::KindDirectory);
  SP out;
  // Starts with leftover text so that the check after Resolve shows success clears it.
  std::string error = "stale";
  EXPECT_TRUE(relative.Resolve("C:\\dist", out, error));
  EXPECT_STREQ(out.GetText(), "C:\\dist\\sub\\dir\\");
  EXPECT_EQ(error, "");

  InputPath absolute(SP::KindDirectory);
  absolute.Assign("D:\\src", SP::KindDirectory);
  EXPECT_TRUE(absolute.Resolve("C:\\dist", out, error));
  EXPECT_STREQ(out.GetText(), "D:\\src\\");

  // A plain file path has nothing to fetch, so Sync reports success and empties its output text.
  std::string text = "stale";
  EXPECT_TRUE(absolute.Sync(text));
  EXPECT_EQ(text, "");

  // The target starts as a file path with no port or client, so the checks hold only if assignment
  // carries the P4 settings along with the text.
  InputPath copy(SP::KindFile);
  copy = DepotPath("//depot/x/...");
  EXPECT_TRUE(copy.IsP4());
  EXPECT_EQ(copy.p4Port, "perforce:1666");
  EXPECT_EQ(copy.p4ClientSpec, "build");
}

TEST(InputPath, DepotPathsGoThroughTheDepotAccess) {
  InputPath depot = DepotPath("//depot/app/...");
  SP out;
  std::string error;
  // The library installs its wrapper at load; without one a depot path is not
  // resolvable, with a clear message.
  ASSERT_NE(GetDepotAccess(), nullptr);
  // SetDepotAccess hands back the access it replaces, which is kept for the last line of the test.
  DepotAccess* installed = SetDepotAccess(nullptr);
  EXPECT_FALSE(depot.Resolve("C:\\dist", out, error));
  EXPECT_NE(error.find("Depot path '//depot/app/...' cannot be resolved"), std::string::npos) << error;
  std::string log;
  EXPECT_FALSE(depot.Sync(log));
  EXPECT_FALSE(log.empty());

  FakeDepot fake;
  SetDepotAccess(&fake);
  // A local path ending in "..." loses the wildcard and resolves to a directory.
  fake.localText = "C:\\ws\\app\\...";
  EXPECT_TRUE(depot.Resolve("C:\\dist", out, error));
  EXPECT_EQ(fake.seen, "perforce:1666|build|//depot/app/...");
  EXPECT_STREQ(out.GetText(), "C:\\ws\\app\\");
  EXPECT_EQ(out.GetAttributes() & SP::KindMask, SP::KindDirectory);
  // Without the wildcard the result is a file, even though the depot path was declared as a
  // directory: the kind follows the local text that came back.
  fake.localText = "C:\\ws\\app\\setup.msi";
  EXPECT_TRUE(depot.Resolve("C:\\dist", out, error));
  EXPECT_STREQ(out.GetText(), "C:\\ws\\app\\setup.msi");
  EXPECT_EQ(out.GetAttributes() & SP::KindMask, SP::KindFile);
  fake.fail = true;
  EXPECT_FALSE(depot.Resolve("C:\\dist", out, error));
  EXPECT_EQ(error, "connect failed");
  EXPECT_TRUE(depot.Sync(log));
  EXPECT_EQ(log, "synced //depot/app/...");

  // A P4 path that is not a depot path never reaches the access.
  fake.seen.clear();
  // The three shapes are a drive path, something that looks like an option, and a single leading
  // slash.
  for (const char* bad : {"C:\\ws\\x", "-f", "/depot/x"}) {
    InputPath path = DepotPath(bad);
    if (!path.IsP4()) continue;  // refused by the path itself
    EXPECT_FALSE(path.Resolve("C:\\dist", out, error)) << bad;
    EXPECT_EQ(error, std::string("Depot path '") + bad + "' is not valid: a depot path starts with \"//\".");
    EXPECT_FALSE(path.Sync(log)) << bad;
    // Had the fake's Sync run, the log would read "synced ..." instead of the error.
    EXPECT_EQ(log, error);
  }
  EXPECT_EQ(fake.seen, "");
  SetDepotAccess(installed);
}
