// The media layout and the distribution copy list, through their exports,
// over products built in memory and source distributions on mapped drives.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>

#include "deffile/SourceFixtures.h"
#include "engine/SelectionTestSupport.h"
#include "platform/Files.h"
#include "platform/Sync.h"
#include "support/SmallDisk.h"
#include "sysinfo/ProductCacheInfo.h"

using namespace KvxTest;
using VornToolbox::StrictPath;

namespace {

constexpr uint64_t MB = 1048576;
// What volume 1 holds before any product: the merged database's reserve for
// n part selections (no support files in the test's data directory).
constexpr uint64_t Reserve(uint64_t selections) { return (selections + 80) * 200000; }

class DistributionTest : public SelectionTest {
 protected:
  // Maps D: to an existing disc, E: to a fixed disk, and F: and the network share to folders that
  // are not created here. The checks are EXPECT because a constructor cannot use the ASSERT
  // macros, which return from the function.
  DistributionTest()
      : drives2_("KVX_DRIVES", "D=" + dir_ / "cd" + ":cdrom;E=" + dir_ / "fixed" + ":fixed;F=" + dir_ / "nocd" +
                                   ":cdrom;\\\\srv\\share=" + dir_ / "noshare" + ":remote") {
    // The environment variable was set by the member initializer, so the drive map has to be read
    // again before a path on these drives is used.
    Win::ReloadDriveMap();
    // The .keep files serve only to create the folders. nocd and noshare get none, which makes F:
    // a drive without a disc and the share a location that cannot be reached.
    WriteFile(dir_ / "cd/.keep", "");
    WriteFile(dir_ / "fixed/.keep", "");
    WriteFile(dir_ / "data/template.ini", ReadFile(KVX_SOURCE_DIR "/resources/template.ini"));
    EXPECT_EQ(_KVXConfig_SetBuildDir(BuildDir().c_str()), 0);
    // Marks the developer part as closed without building one, so the distribution can be opened
    // directly.
    I().SetState(KVX::BuildDevPartClosed);
    EXPECT_EQ(_KVXBuildDist_Open("{D1}", "1.0"), 0);
  }
  ~DistributionTest() override { Win::ReloadDriveMap(); }

  std::string BuildDir() const { return dir_.Win("out") + "\\"; }
  KVX::BuildDistribution& Dist() { return I().buildDist; }
  KVX::DistributionBuildList& List() { return I().distributionBuildList; }

  // A product with one core part and a flavor of that cost, in the build list.
  KVX::ProductInfo* Listed(const std::string& id, uint64_t cost, const std::string& upgradeCode = "") {
    KVX::ProductInfo* product = AddProduct(id, id + " Name");
    // Without an upgrade code the product gets one of its own, such as {UC-A}. The uninstaller's
    // code is what makes a product the uninstaller. Version 1.2 and the name come back in cache
    // folders such as "A Name [1.2]".
    KVX::Part* core = AddPart(product, "core" + id, upgradeCode.empty() ? "{UC-" + id + "}" : upgradeCode, "1.2");
    core->inputRoot.Assign("bin", StrictPath::KindDirectory);
    // The input root is a folder inside the product on the source, the output root one inside its
    // destination: pA\bin\a.dll is copied to p0\bin\a.dll.
    core->outputRoot.Assign("bin", StrictPath::KindDirectory);
    // The pattern decides what is copied from the input root, so a skip.txt beside the .dll files
    // stays behind.
    core->files.emplace_back("*.dll", StrictPath::KindFile | StrictPath::AllowWildcards);
    AddFlavor(product, "Full", {core}, cost);
    List().AddProduct(product, &product->flavors.items.back());
    return product;
  }

  // Every product's volume and folder, as "volume:folder".
  std::vector<std::string> Placement() {
    std::vector<std::string> out;
    for (int i = 0; i < List().GetCount(); ++i)
      out.push_back(std::to_string(List().GetAt(i).volume) + ":" + List().GetAt(i).destinationDirectory.GetText());
    return out;
  }

  ScopedEnv drives2_;
};

// Layout ---------------------------------------------------------------------

TEST_F(DistributionTest, LayoutTable) {
  // Products go to the first volume with room. In "spanning on" volume 1 starts with 84 * 200000
  // bytes, about 16 MB. The first 50 make 66; the second would make 116 and opens volume 2. The
  // 120 exceed the size even alone and get volume 3 with a warning. The last 30 go back to volume
  // 1, making 96.
  struct Case {
    const char* what;
    bool spanning;
    uint32_t mediaMB;
    std::vector<uint64_t> costsMB;
    // The uninstaller goes to volume 1 whatever its size. With 20 MB media its 30 MB stay there
    // without a warning, and the 10 MB product listed before it moves to volume 2.
    int uninstaller;  // index of the uninstaller product, or -1
    std::vector<std::string> placement;
    // The count is 1 even for an empty list. With media size 0 nothing fits beside anything:
    // volume 1 already holds the reserve, so three products, one of cost 0 among them, open
    // volumes 2, 3 and 4.
    int volumes;
    bool warned;
  } cases[] = {
      {"spanning off",
       false,
       100,
       {50, 50, 120, 30},
       -1,
       {"1:bin\\p0\\", "1:bin\\p1\\", "1:bin\\p2\\", "1:bin\\p3\\"},
       1,
       false},
      {"spanning on",
       true,
       100,
       {50, 50, 120, 30},
       -1,
       {"1:bin\\p0\\", "2:bin\\p1\\", "3:bin\\p2\\", "1:bin\\p3\\"},
       3,
       true},
      {"uninstaller third",
       true,
       100,
       {50, 50, 30, 40},
       2,
       {"1:bin\\p0\\", "2:bin\\p1\\", "1:bin\\p2\\", "2:bin\\p3\\"},
       2,
       false},
      {"uninstaller over the size", true, 20, {10, 30}, 1, {"2:bin\\p0\\", "1:bin\\p1\\"}, 2, false},
      {"media size 0", true, 0, {50, 0, 30}, -1, {"2:bin\\p0\\", "3:bin\\p1\\", "4:bin\\p2\\"}, 4, true},
      {"empty list", true, 100, {}, -1, {}, 1, false},
  };
  // Ids run on through the cases, so none comes twice in the test. The folders p0, p1 and so on
  // follow the position in the build list and start again with each case.
  int serial = 0;
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    List().Clear();
    for (size_t i = 0; i < c.costsMB.size(); ++i)
      Listed("P" + std::to_string(serial++), c.costsMB[i] * MB,
             static_cast<int>(i) == c.uninstaller ? KVX::VornUninstallerUpgradeCode : "");
    // The media settings have to be in place before the copy list is opened, since opening it
    // calculates the layout.
    ASSERT_EQ(_KVXBuildDist_SetMediaSpanning(c.spanning, c.mediaMB), 0);
    DrainUserLog();
    ScopedDebugLog log;
    ASSERT_EQ(_KVXDistCopyList_Open(), 0);
    EXPECT_EQ(Placement(), c.placement);
    EXPECT_EQ(_KVXBuildDist_GetVolumeCount(), c.volumes);
    auto user = DrainUserLog();
    EXPECT_EQ(Contains(user, "*** WARNING ***"), c.warned);
    EXPECT_EQ(Contains(user, "will not fit on the specified media size"), c.warned);
    EXPECT_NE(log.Content().find("Done calculating layout. Volume Count: " + std::to_string(c.volumes)),
              std::string::npos);
    // An open copy list cannot be opened again, so it is closed before the next case.
    ASSERT_EQ(_KVXDistCopyList_Close(), 0);
  }
  // The last case left the list empty, so only the fixed part of the reserve remains: 80 * 200000
  // bytes.
  EXPECT_EQ(List().EstimateInitialMediaCost(), Reserve(0));
}

TEST_F(DistributionTest, LayoutMessagesAndIndexes) {
  Listed("A", 50 * MB);
  // Larger than the 100 MB medium by itself, so it takes a volume alone, and C still finds room on
  // volume 1 beside A.
  Listed("B", 200 * MB);
  Listed("C", 10 * MB);
  ASSERT_EQ(_KVXBuildDist_SetMediaSpanning(1, 100), 0);
  DrainUserLog();
  ScopedDebugLog log;
  ASSERT_EQ(_KVXDistCopyList_Open(), 0);
  EXPECT_EQ(Placement(), (std::vector<std::string>{"1:bin\\p0\\", "2:bin\\p1\\", "1:bin\\p2\\"}));
  std::string text = log.Content();
  EXPECT_NE(text.find("Media spanning is enabled. Media size: 104857600"), std::string::npos);
  EXPECT_NE(text.find("Assigning VornUninstaller to the first volume."), std::string::npos);
  auto user = DrainUserLog();
  EXPECT_TRUE(Contains(user, "Copying products from distributions"));
  // Before a build every volume costs 0 MB; index -1 and the count are refused.
  uint32_t cost = 9;
  // Index 1 is the second volume, as indexes start at 0. The cost starts as 9, so the 0 has to
  // come from the call.
  ASSERT_EQ(_KVXBuildDist_GetVolumeInfo(1, nullptr, &cost), 0);
  EXPECT_EQ(cost, 0u);
  EXPECT_EQ(_KVXBuildDist_GetVolumeInfo(-1, nullptr, &cost), -30);
  EXPECT_EQ(_KVXBuildDist_GetVolumeInfo(2, nullptr, &cost), -30);
  // Opening twice without closing is refused with -31.
  EXPECT_EQ(_KVXDistCopyList_Open(), -31);
  ASSERT_EQ(_KVXDistCopyList_Close(), 0);
  // A manifest's cost near 2^64 would wrap the sum around: it cannot even be
  // reported in MB, and the layout fails without placing it on volume 1.
  List().GetProductBuild("B")->GetFlavor()->mediaCost = UINT64_MAX;
  // 7 is a marker that no layout of this list would give. Added to volume 1's reserve, the cost
  // would wrap to a small sum and seem to fit, so the marker still being there shows that nothing
  // was placed.
  List().GetProductBuild("B")->volume = 7;
  DrainUserLog();
  EXPECT_EQ(_KVXDistCopyList_Open(), -40);
  EXPECT_EQ(List().GetProductBuild("B")->volume, 7u);
  EXPECT_FALSE(I().GetState() & KVX::DistCopyListOpen);
  DrainUserLog();
}

// The developer part counts on volume 1 where its files are: its build
// folder, else volume 1's bin\dp\ where a build moved them.
TEST_F(DistributionTest, DeveloperPartCountsWhereItsFilesAre) {
  KVX::BuildDeveloperPart& part = I().buildDevPart;
  // Fills in by hand the folder and names of a developer part, without building one. The measure
  // finds the two files through these fields.
  part.buildDir.Assign((BuildDir() + "temp\\dp\\").c_str(), StrictPath::KindDirectory);
  part.msiName.Assign("app.msi", StrictPath::KindFileName);
  part.cabName.Assign("app.cab", StrictPath::KindFileName);
  part.msiNamed = true;
  WriteFile(dir_ / "out/temp/dp/app.msi", std::string(1000, 'm'));
  WriteFile(dir_ / "out/temp/dp/app.cab", std::string(500, 'c'));
  // 1000 bytes of database and 500 bytes of cabinet on top of the reserve for no selections.
  EXPECT_EQ(List().EstimateInitialMediaCost(), Reserve(0) + 1500);
  ASSERT_EQ(_KVXDistCopyList_Open(), 0);
  ASSERT_EQ(_KVXDistCopyList_Close(), 0);
  // Creates the target folder, because rename does not make missing directories.
  WriteFile(dir_ / "out/Volume1/bin/dp/.keep", "");
  for (const char* name : {"app.msi", "app.cab"})
    ASSERT_EQ(std::rename((dir_ / (std::string("out/temp/dp/") + name)).c_str(),
                          (dir_ / (std::string("out/Volume1/bin/dp/") + name)).c_str()),
              0);
  // The same sum after the move: the files are counted once, in their new place.
  EXPECT_EQ(List().EstimateInitialMediaCost(), Reserve(0) + 1500);
  ASSERT_EQ(_KVXDistCopyList_Open(), 0);
  ASSERT_EQ(_KVXDistCopyList_Close(), 0);
  // Gone from both: the measure fails and the list stays closed.
  std::remove((dir_ / "out/Volume1/bin/dp/app.cab").c_str());
  // The database is still in the volume folder; one missing file of the two is enough to fail the
  // opening.
  EXPECT_EQ(_KVXDistCopyList_Open(), KVX_WINDOWS_SDK_ERROR);
  EXPECT_FALSE(I().GetState() & KVX::DistCopyListOpen);
  part.msiNamed = false;
  DrainUserLog();
}

TEST_F(DistributionTest, ProductWithoutCorePartFailsTheOpening) {
  KVX::ProductInfo* product = Listed("A", MB);
  // The product's only part stops being its core part after it was listed, so the search for a
  // core part gives index -1, and the part list refuses that.
  product->parts.items.front().isCore = false;
  ScopedDebugLog log;
  EXPECT_EQ(_KVXDistCopyList_Open(), -40);
  EXPECT_NE(log.Content().find("Invalid index -1 passed to part list (list size is 1)"), std::string::npos);
  EXPECT_FALSE(I().GetState() & KVX::DistCopyListOpen);
  // A failed opening counts as no opening: the list's calls answer -31 as they do for a closed
  // list.
  EXPECT_EQ(_KVXDistCopyList_GetCount(), -31);
  DrainUserLog();
}

// Copy list ------------------------------------------------------------------

class CopyListTest : public DistributionTest {
 protected:
  // The products are listed in the order A, C, U, B, so their volume folders are p0, p1, p2 and p3
  // in that order. The later tests rely on these numbers.
  CopyListTest() {
    // A and B on the disc in D:, C on the fixed disk, U on a missing disc.
    a_ = Listed("A", MB);
    c_ = Listed("C", MB);
    u_ = Listed("U", MB, KVX::VornUninstallerUpgradeCode);
    b_ = Listed("B", MB);
    // A and B share location and GUID, so they become one item of the copy list, and the four
    // products give three items.
    PlaceOn(a_, "D:\\distA", "{DA}");
    PlaceOn(b_, "D:\\distA", "{DA}");
    PlaceOn(c_, "E:\\distC", "{DC}");
    PlaceOn(u_, "F:\\distU", "{DU}");
    // Only A's and C's locations get a distribution. F: has no disc, so there is nothing to write
    // for U.
    WriteDistribution(dir_ / "cd/distA", "{DA}", "1.0", "1033", "1", {});
    WriteDistribution(dir_ / "fixed/distC", "{DC}", "1.0", "1033", "1", {});
    // Each file's content is its own source path, so a copy shows where it was taken from.
    for (const char* p : {"cd/distA/pA/bin/a.dll", "cd/distA/pA/bin/b.dll", "cd/distA/pA/bin/skip.txt",
                          "cd/distA/pB/bin/c.dll", "fixed/distC/pC/bin/d.dll"})
      WriteFile(dir_ / p, p);
  }
  void PlaceOn(KVX::ProductInfo* product, const char* location, const char* guid) {
    product->source.SetLocation(location);
    product->source.GUID = guid;
  }
  // The item's location and title.
  std::pair<std::string, std::string> Info(int index) {
    // The export fills both variants with strings that the caller has to free, so the texts are
    // taken out before the variants are cleared.
    VARIANT path, title;
    VariantInit(&path);
    VariantInit(&title);
    EXPECT_EQ(_KVXDistCopyList_GetItemInfo(index, &path, &title), 0);
    std::pair<std::string, std::string> out{BstrText(path), BstrText(title)};
    VariantClear(&path);
    VariantClear(&title);
    return out;
  }
  KVX::ProductInfo *a_, *b_, *c_, *u_;
};

TEST_F(CopyListTest, ItemsInGroupOrderAndTheirInfo) {
  a_->source.title = "Disc A";
  b_->source.title = "Disc A";
  ScopedDebugLog log;
  ASSERT_EQ(_KVXDistCopyList_Open(), 0);
  // The items are not in build-list order: C was listed second, but its fixed disk comes last,
  // after the disc that is there and the one that is missing.
  ASSERT_EQ(_KVXDistCopyList_GetCount(), 3);
  // The disc in its drive, the missing disc, the fixed disk's folder.
  EXPECT_EQ(Info(0), (std::pair<std::string, std::string>{"D:\\distA\\", "Disc A"}));
  EXPECT_EQ(Info(1).first, "F:\\distU\\");
  EXPECT_EQ(Info(2).first, "E:\\distC\\");
  EXPECT_EQ(Dist().GetCopyItem(0).products.GetCount(), 2);  // A and B, in build-list order
  EXPECT_EQ(Dist().GetCopyItem(0).products.GetAt(1).GetProductId(), "B");
  EXPECT_NE(log.Content().find("Adding distribution to list: D:\\distA\\"), std::string::npos);
  // With three items, -1 and 3 are the nearest invalid indexes, and all three calls that take an
  // index refuse them alike.
  for (int bad : {-1, 3}) {
    VARIANT path;
    VariantInit(&path);
    EXPECT_EQ(_KVXDistCopyList_GetItemInfo(bad, &path, nullptr), -30) << bad;
    EXPECT_EQ(_KVXDistCopyList_VerifyItemPresent(bad, nullptr), -30) << bad;
    EXPECT_EQ(_KVXDistCopyList_CopyItem(bad, 0, nullptr), -30) << bad;
  }
  EXPECT_NE(log.Content().find("Index value -1 is less than 0"), std::string::npos);
  EXPECT_NE(log.Content().find("Index value 3 is too high. The list size is 3."), std::string::npos);
  DrainUserLog();
}

TEST_F(CopyListTest, PresenceStatuses) {
  ASSERT_EQ(_KVXDistCopyList_Open(), 0);
  WriteFile(dir_ / "cd/empty/.keep", "");
  WriteDistribution(dir_ / "cd/other", "{OTHER}", "1.0", "1033", "1", {});
  struct Case {
    const char* location;  // null: as listed
    int item;
    int status;
  } cases[] = {
      {nullptr, 0, KVX_COPY_ITEM_PRESENT},
      {"D:\\empty", 0, KVX_COPY_ITEM_NOT_A_DISTRIBUTION},
      {nullptr, 1, KVX_COPY_ITEM_REMOVABLE_MEDIA_NOT_PRESENT},
      {"\\\\srv\\share\\dist", 0, KVX_COPY_ITEM_NETWORK_LOCATION_INACCESSIBLE},
      {"D:\\nothere", 0, KVX_COPY_ITEM_PATH_NOT_FOUND},
      {"E:\\nothere", 0, KVX_COPY_ITEM_PATH_NOT_FOUND},
      {"D:\\other", 0, KVX_COPY_ITEM_INCORRECT_DISTRIBUTION},
      {"D:\\distA", 0, KVX_COPY_ITEM_PRESENT},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.location ? c.location : "listed");
    if (c.location) {
      ASSERT_EQ(_KVXDistCopyList_UpdateItemInfo(c.item, c.location), 0);
    }
    int status = -7;
    int present = _KVXDistCopyList_VerifyItemPresent(c.item, &status);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(present, c.status == KVX_COPY_ITEM_PRESENT ? 1 : 0);
    EXPECT_EQ(_KVXDistCopyList_VerifyItemPresent(c.item, nullptr), present);
    DrainUserLog();
  }
  // A relative path is refused and changes nothing.
  EXPECT_EQ(_KVXDistCopyList_UpdateItemInfo(0, "distA\\rel"), -41);
  EXPECT_EQ(Info(0).first, "D:\\distA\\");
  // A host path is taken in its Windows form.
  ASSERT_EQ(_KVXDistCopyList_UpdateItemInfo(0, (dir_ / "cd/distA").c_str()), 0);
  EXPECT_EQ(Info(0).first, "D:\\distA\\");
  DrainUserLog();
}

TEST_F(CopyListTest, CopiesIntoTheVolumeFoldersButNotFromAFixedDisk) {
  ASSERT_EQ(_KVXDistCopyList_Open(), 0);
  ASSERT_EQ(_KVXDistCopyList_CopyItem(0, 1, ""), 0);  // no cache location given: the build directory
  // A is p0, B is p3 on volume 1; only the patterns' files.
  EXPECT_EQ(ReadFile(dir_ / "out/Volume1/bin/p0/bin/a.dll"), "cd/distA/pA/bin/a.dll");
  // The first bin belongs to the volume's layout, the second is the part's output root.
  EXPECT_TRUE(Exists(dir_ / "out/Volume1/bin/p0/bin/b.dll"));
  EXPECT_FALSE(Exists(dir_ / "out/Volume1/bin/p0/bin/skip.txt"));
  EXPECT_TRUE(Exists(dir_ / "out/Volume1/bin/p3/bin/c.dll"));
  // After the copy the product's source directory is its new folder on the volume and no longer
  // the disc.
  EXPECT_EQ(std::string(List().GetProductBuild("A")->sourceDirectory.GetText()), BuildDir() + "Volume1\\bin\\p0\\");
  // Copying from a fixed disk succeeds without copying anything: p1 is not created, and the
  // product's source directory is its folder on E:.
  ASSERT_EQ(_KVXDistCopyList_CopyItem(2, 0, nullptr), 0);
  EXPECT_FALSE(Exists(dir_ / "out/Volume1/bin/p1"));
  EXPECT_EQ(std::string(List().GetProductBuild("C")->sourceDirectory.GetText()), "E:\\distC\\pC\\");
  // The missing disc: -32 and nothing copied.
  ScopedDebugLog log;
  // Item 1 is U on the missing disc, whose folder on the volume would have been p2.
  EXPECT_EQ(_KVXDistCopyList_CopyItem(1, 0, nullptr), -32);
  EXPECT_NE(log.Content().find("Could not copy distribution because it is missing."), std::string::npos);
  EXPECT_FALSE(Exists(dir_ / "out/Volume1/bin/p2"));
  DrainUserLog();
}

TEST_F(CopyListTest, CacheCopiesAreNamedRecordedAndNotListedAgain) {
  std::string cache = dir_.Win("cache");
  ASSERT_EQ(_KVXDistCopyList_Open(), 0);
  ASSERT_EQ(_KVXDistCopyList_CopyItem(0, 1, cache.c_str()), 0);
  // Every part, not only the selected ones; "-2" for the second of a name.
  EXPECT_TRUE(Exists(dir_ / "cache/A Name [1.2]/bin/a.dll"));
  EXPECT_TRUE(Exists(dir_ / "cache/B Name [1.2]/bin/c.dll"));
  EXPECT_EQ(std::string(a_->cacheLocation.productPath.GetText()), cache + "\\A Name [1.2]\\");
  // The registry's product cache as a new process reads it.
  SysInfo::ResetForTests();
  KVX::ProductCacheLocation reread;
  reread.LoadFromProductCache(*a_);
  EXPECT_EQ(std::string(reread.productPath.GetText()), cache + "\\A Name [1.2]\\");
  EXPECT_EQ(std::string(reread.userProductRoot.GetText()), cache + "\\");
  EXPECT_EQ(std::string(List().GetProductBuild("A")->sourceDirectory.GetText()), cache + "\\A Name [1.2]\\");
  // Reopened: the cached products are gone from the list.
  ASSERT_EQ(_KVXDistCopyList_Close(), 0);
  ASSERT_EQ(_KVXDistCopyList_Open(), 0);
  ASSERT_EQ(_KVXDistCopyList_GetCount(), 2);
  EXPECT_EQ(Info(0).first, "F:\\distU\\");
  // The same name again: the first free suffix. A's record names a folder
  // that is gone, so A is copied anew.
  a_->cacheLocation = KVX::ProductCacheLocation();
  GetProductCacheList()->AddOrReplace(
      CProductCacheEntry(a_->parts.items.front().productCode.c_str(), "Z:\\gone\\", cache.c_str(), 1));
  WriteFile(dir_ / "cache/A Name [1.2]-2/.keep", "");
  ASSERT_EQ(_KVXDistCopyList_Close(), 0);
  ASSERT_EQ(_KVXDistCopyList_Open(), 0);
  ASSERT_EQ(Info(0).first, "D:\\distA\\");
  ASSERT_EQ(_KVXDistCopyList_CopyItem(0, 1, cache.c_str()), 0);
  EXPECT_TRUE(Exists(dir_ / "cache/A Name [1.2]-3/bin/a.dll"));
  DrainUserLog();
}

// The cache's registry record on a full disk: the system's error (-12) with
// the registry's path and code in the report, and nothing recorded.
TEST_F(CopyListTest, CacheRecordOnAFullDiskIsASystemError) {
  SmallDisk disk(dir_ / "regdisk", 64 << 10);
  if (!disk.Mounted()) GTEST_SKIP() << disk.Why();
  ScopedEnv registry("KVX_REGISTRY", disk / "registry.reg");
  WriteFile(disk / "registry.reg", "Windows Registry Editor Version 5.00\r\n");
  disk.Fill();
  ASSERT_EQ(_KVXDistCopyList_Open(), 0);
  ScopedDebugLog log;
  EXPECT_EQ(_KVXDistCopyList_CopyItem(0, 1, dir_.Win("cache").c_str()), -12);
  EXPECT_NE(log.Content().find("Software\\Morvane\\Common\\Installer\\ProductCache\\"), std::string::npos)
      << log.Content();
  EXPECT_NE(log.Content().find("(system error 112)"), std::string::npos);
  std::string user;
  for (auto& line : DrainUserLog()) user += line + "\n";
  EXPECT_NE(user.find("There is not enough space on the disk."), std::string::npos) << user;
  EXPECT_FALSE(a_->IsCached());
  EXPECT_EQ(ReadFile(disk / "registry.reg"), "Windows Registry Editor Version 5.00\r\n");
}

TEST_F(CopyListTest, RefusedPartsAndAbort) {
  std::string cache = dir_.Win("cache");
  ASSERT_EQ(_KVXDistCopyList_Open(), 0);
  // A reference to the product's own part, so each edit below changes what the engine copies.
  KVX::Part& core = a_->parts.items.front();
  struct Case {
    const char* what;
    std::function<void()> edit;
    int code;
    const char* message;
  } cases[] = {
      {"depot path", [&] { core.inputRoot.Assign("//depot/a/...", StrictPath::P4Path); }, -40,
       "Manifest error! KVX found a P4 path in part coreA.msi"},
      {"climbing output root", [&] { core.outputRoot.Assign("..\\..\\x", StrictPath::KindDirectory); }, -33, ""},
      {"climbing pattern",
       [&] { core.files.back().Assign("..\\*.dll", StrictPath::KindFile | StrictPath::AllowWildcards); }, -33, ""},
  };
  // Kept to undo each edit, so that one case's bad path is not still there in the next.
  KVX::Part saved = core;
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.edit();
    ScopedDebugLog log;
    EXPECT_EQ(_KVXDistCopyList_CopyItem(0, 1, cache.c_str()), c.code);
    EXPECT_NE(log.Content().find(c.message), std::string::npos);
    // A failed cache copy leaves no folder, and nothing is recorded.
    EXPECT_FALSE(Exists(dir_ / "cache/A Name [1.2]"));
    // A recorded location would take the product off the list at the next opening although it has
    // no copy.
    EXPECT_FALSE(a_->IsCached());
    EXPECT_FALSE(Exists(dir_ / "x"));
    EXPECT_FALSE(Exists(dir_ / "out/x"));
    core = saved;
    DrainUserLog();
  }
  // An abort from the progress callback stops the copy with -100.
  ASSERT_EQ(_KVXCommon_SetCProgressCallback([](int, int, const char*, int) { _KVXCommon_Abort(); }), 0);
  // The callback aborts as soon as progress is reported, and the copy returns -100 rather than an
  // ordinary error.
  EXPECT_EQ(_KVXDistCopyList_CopyItem(0, 0, nullptr), -100);
  // Takes the callback out again, so that no later progress report aborts.
  ASSERT_EQ(_KVXCommon_SetCProgressCallback(nullptr), 0);
  DrainUserLog();
}

// Writers of the product cache ------------------------------------------------

class CacheWritersTest : public CopyListTest {
 protected:
  CacheWritersTest() : cache_(dir_.Win("cache")) {}

  // Names of the cache location's folders.
  std::set<std::string> Folders() {
    std::set<std::string> out;
    for (auto& entry : std::filesystem::directory_iterator(dir_ / "cache")) out.insert(entry.path().filename());
    return out;
  }
  // The folder name the registry records for the product now, "" for none.
  std::string Recorded(KVX::ProductInfo* product) {
    const CProductCacheEntry* entry = GetProductCacheList()->Reread(product->parts.items.front().productCode.c_str());
    if (!entry) return "";
    std::string path = entry->FullProductPath;
    EXPECT_EQ(path.compare(0, cache_.size() + 1, cache_ + "\\"), 0) << path;
    return path.substr(cache_.size() + 1, path.size() - cache_.size() - 2);
  }
  static std::string WorkFolder(pid_t pid, const std::string& host = Host()) {
    return "~KvxCopy." + std::to_string(pid) + "." + host;
  }
  static std::string Host() {
    char name[256];
    Win::DWORD size = sizeof name;
    EXPECT_TRUE(Win::GetComputerNameA(name, &size));
    return name;
  }
  // The id of a process that has ended.
  static pid_t DeadProcess() {
    pid_t pid = fork();
    if (pid == 0) _exit(0);
    waitpid(pid, nullptr, 0);
    return pid;
  }
  // Runs body in a child process; its exit status.
  static int InChild(const std::function<int()>& body) {
    pid_t pid = fork();
    if (pid == 0) _exit(body());
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
  }

  std::string cache_;
};

TEST_F(CacheWritersTest, WorkFoldersOfDeadWritersGoAtTheNextCacheCopy) {
  const pid_t dead = DeadProcess();
  struct Case {
    std::string folder;
    bool stays;
  } cases[] = {
      {WorkFolder(dead), false},
      {WorkFolder(getppid()), true},           // a writer that runs
      {WorkFolder(dead, "other-host"), true},  // another host's writer: its process is not ours to judge
      {"~KvxCopy.x." + Host(), true},          // not a work folder's name
      {"Kept [1.0]", true},
  };
  for (auto& c : cases) WriteFile(dir_ / ("cache/" + c.folder + "/bin/a.dll"), "partial");
  // A writer killed after recording A and before the rename: the record names
  // a folder that is not there, so A counts as not cached and is copied anew.
  GetProductCacheList()->AddOrReplace(CProductCacheEntry(a_->parts.items.front().productCode.c_str(),
                                                         (cache_ + "\\A Name [1.2]\\").c_str(), cache_.c_str(), 1));
  a_->cacheLocation.LoadFromProductCache(*a_);
  a_->cacheLocation.Validate();
  ASSERT_FALSE(a_->IsCached());
  ASSERT_EQ(_KVXDistCopyList_Open(), 0);
  ASSERT_EQ(_KVXDistCopyList_CopyItem(0, 1, cache_.c_str()), 0);
  std::set<std::string> expected{"A Name [1.2]", "B Name [1.2]"};
  for (auto& c : cases)
    if (c.stays) expected.insert(c.folder);
  EXPECT_EQ(Folders(), expected);
  EXPECT_EQ(Recorded(a_), "A Name [1.2]");
  EXPECT_TRUE(Exists(dir_ / "cache/A Name [1.2]/bin/a.dll"));
  DrainUserLog();
}

TEST_F(CacheWritersTest, TwoProcessesCachingOneProductLeaveOnlyTheRecordedFolders) {
  ASSERT_EQ(_KVXDistCopyList_Open(), 0);
  for (int n = 0; n < 40; ++n) WriteFile(dir_ / ("cd/distA/pA/bin/f" + std::to_string(n) + ".dll"), "content");
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  std::vector<pid_t> writers;
  for (int w = 0; w < 2; ++w) {
    pid_t pid = fork();
    if (pid == 0) {
      char start;
      if (read(go[0], &start, 1) != 1) _exit(2);
      int result = _KVXDistCopyList_CopyItem(0, 1, cache_.c_str());
      WriteFile(dir_ / ("source" + std::to_string(w)), List().GetProductBuild("A")->sourceDirectory.GetText());
      if (result != 0)
        for (auto& m : DrainUserLog()) fprintf(stderr, "child: %s\n", m.c_str());
      _exit(result == 0 ? 0 : 1);
    }
    writers.push_back(pid);
  }
  ASSERT_EQ(write(go[1], "gg", 2), 2);
  for (pid_t pid : writers) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  close(go[0]);
  close(go[1]);
  // One folder per product, the one recorded, and both writers build from it.
  EXPECT_EQ(Folders(), (std::set<std::string>{"A Name [1.2]", "B Name [1.2]"}));
  EXPECT_EQ(Recorded(a_), "A Name [1.2]");
  EXPECT_EQ(Recorded(b_), "B Name [1.2]");
  for (int w = 0; w < 2; ++w)
    EXPECT_EQ(ReadFile(dir_ / ("source" + std::to_string(w))), cache_ + "\\A Name [1.2]\\") << w;
  EXPECT_TRUE(Exists(dir_ / "cache/A Name [1.2]/bin/f39.dll"));
  DrainUserLog();
}

TEST_F(CacheWritersTest, AWriterKilledWhileCopyingLeavesNothingALaterRunKeeps) {
  ASSERT_EQ(_KVXDistCopyList_Open(), 0);
  static std::string copied;  // a file of the killed writer's work folder
  int status = InChild([&] {
    copied = dir_ / ("cache/" + WorkFolder(getpid()) + "/bin/a.dll");
    _KVXCommon_SetCProgressCallback([](int, int, const char*, int) {
      if (Exists(copied)) raise(SIGKILL);
    });
    _KVXDistCopyList_CopyItem(0, 1, cache_.c_str());
    return 3;
  });
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  ASSERT_EQ(Folders().size(), 1u);  // the killed writer's work folder, and no record
  EXPECT_EQ(Recorded(a_), "");
  ASSERT_EQ(_KVXDistCopyList_CopyItem(0, 1, cache_.c_str()), 0);
  EXPECT_EQ(Folders(), (std::set<std::string>{"A Name [1.2]", "B Name [1.2]"}));
  EXPECT_EQ(Recorded(a_), "A Name [1.2]");
  DrainUserLog();
}

}  // namespace
