#include <gtest/gtest.h>

#include <filesystem>

#include "deffile/DefFileTestSupport.h"
#include "deffile/ProductInfo.h"
#include "deffile/SourceFixtures.h"
#include "platform/Files.h"
#include "sysinfo/SysInfo.h"
#include "toolbox/XmlFile.h"

using KvxTest::Fails;
using KvxTest::ManifestXml;
using KvxTest::WriteFile;
using namespace KVX;

namespace {

struct RegPart {
  std::string code;
  std::string path;
  int volume;  // 0: no Volume value
};

// The defaults form a complete record. The root ends in "-1\" because the roots of later volumes
// are derived from that ending.
struct RegDistribution {
  std::string guid = "{G}";
  std::string package = "{PKG}";
  std::string version = "1.0";
  std::string languages = "1033";
  std::string title = "T";
  std::string root = "Z:\\dist-1\\";
  std::vector<RegPart> parts;
};

// String values in .reg files need each backslash doubled: Z:\a is written as Z:\\a.
std::string Escaped(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '\\' ? std::string("\\\\") : std::string(1, c);
  return out;
}

// The opening bracket is left unclosed on purpose; callers append the rest of the key and then
// "]".
const char* const kRoot = "[HKEY_LOCAL_MACHINE\\Software\\Morvane\\Common\\Installer\\";

class InstalledSourcesTest : public ::testing::Test {
 protected:
  InstalledSourcesTest() : registry_("KVX_REGISTRY", dir_ / "registry.reg") { Reset(); }
  ~InstalledSourcesTest() override { Reset(); }
  static void Reset() {
    SysInfo::ResetForTests();
    ProductSourceInfo::ResetInstalledDistributionIndex();
    DistributionSourceInfo::ForgetReportedDistributions();
  }

  // The distributions, the installed products (part codes) and extra text.
  void WriteRegistry(const std::vector<RegDistribution>& distributions, const std::vector<std::string>& installed,
                     const std::string& extra = "") {
    std::string reg = "Windows Registry Editor Version 5.00\r\n\r\n";
    // Keys are numbered D0, D1 and so on in list order, which the tie between equal distributions
    // relies on.
    for (size_t d = 0; d < distributions.size(); ++d) {
      const RegDistribution& r = distributions[d];
      const std::string key = std::string(kRoot) + "Distributions\\D" + std::to_string(d);
      reg += key + "]\r\n\"DistributionGUID\"=\"" + r.guid + "\"\r\n\"DistPackageGUID\"=\"" + r.package +
             "\"\r\n\"DistributionVersion\"=\"" + r.version + "\"\r\n\"DistributionLanguage\"=\"" + r.languages +
             "\"\r\n\"Title\"=\"" + r.title + "\"\r\n";
      // An empty root leaves the DistRoot value out altogether, which is how the tests describe a
      // distribution with no recorded root.
      if (!r.root.empty()) reg += "\"DistRoot\"=\"" + Escaped(r.root) + "\"\r\n";
      reg += "\r\n";
      for (const RegPart& p : r.parts) {
        reg += key + "\\" + p.code + "]\r\n\"PartRelativePath\"=\"" + Escaped(p.path) + "\"\r\n";
        if (p.volume) {
          char dword[16];
          // Writes the eight hex digits of a .reg dword, so volume 3 becomes dword:00000003.
          std::snprintf(dword, sizeof dword, "%08x", p.volume);
          reg += std::string("\"Volume\"=dword:") + dword + "\r\n";
        }
        reg += "\r\n";
      }
    }
    // An installed product is a key with no values; its presence is what counts.
    for (const std::string& code : installed) reg += std::string(kRoot) + "Products\\" + code + "]\r\n\r\n";
    WriteFile(dir_ / "registry.reg", reg + extra);
    Reset();
  }

  void LoadProduct(ProductInfo& product, const std::string& id) {
    KvxTest::LoadManifestText(product, ManifestXml(id), dir_);
  }

  // Must stay declared before registry_, whose initialiser uses this folder to build the registry
  // path.
  KvxTest::TempDir dir_;
  KvxTest::ScopedEnv registry_;
};

// The part codes are those the manifest fixture gives to product "P". From the path
// Products\P\bin\core.msi the source lookup is expected to derive the product folder Products\P\.
RegPart Core(int volume, const std::string& path = "Products\\P\\bin\\core.msi") { return {"{P-CORE}", path, volume}; }
RegPart Extra(int volume) { return {"{P-EXTRA}", "Products\\P\\bin\\extra.msi", volume}; }

}  // namespace

TEST_F(InstalledSourcesTest, ChoosesTheDistributionThatBestHoldsTheProduct) {
  ProductInfo product;
  LoadProduct(product, "P");
  RegDistribution a, b, c;
  a.title = "A", b.title = "B", c.title = "C";
  a.root = "Z:\\a-1\\", b.root = "Z:\\b-1\\", c.root = "Z:\\c-1\\";
  struct Case {
    std::vector<RegPart> aParts, bParts;
    std::vector<std::string> installed;
    const char* title;
    size_t missing;
  } cases[] = {
      // Both complete: more installed parts on the core part's volume wins.
      {{Core(1), Extra(1)}, {Core(1), Extra(1), {"{X}", "x.msi", 1}}, {"{X}"}, "B", 0},
      // Equal counts: the first listed.
      {{Core(1), Extra(1)}, {Core(1), Extra(1)}, {"{P-CORE}"}, "A", 0},
      // Fewer missing parts wins whatever the counts.
      {{Core(1)}, {Core(1), Extra(1)}, {}, "B", 0},
      {{Core(1), Extra(1), {"{X}", "x.msi", 1}, {"{Y}", "y.msi", 1}}, {Core(1)}, {"{X}", "{Y}"}, "A", 0},
      {{Core(1)}, {Extra(1)}, {}, "A", 1},
      // Product codes are GUIDs: the registry's letter case does not matter.
      {{{"{p-core}", "Products\\P\\bin\\core.msi", 1}, {"{p-Extra}", "Products\\P\\bin\\extra.msi", 1}},
       {Core(1)}, {"{P-EXTRA}"}, "A", 0},
      // A path that leaves the distribution makes it no candidate.
      {{Core(1, "..\\..\\core.msi"), Extra(1)}, {Core(1)}, {}, "B", 1},
      {{Core(1, "Z:\\core.msi"), Extra(1)}, {Core(1)}, {}, "B", 1},
  };
  for (const Case& x : cases) {
    a.parts = x.aParts, b.parts = x.bParts;
    WriteRegistry({a, b}, x.installed);
    ProductSourceInfo source;
    auto failure = Fails([&] { source.LoadFromZQSysInfo(product); });
    EXPECT_EQ(failure.code, 0) << failure.report;
    EXPECT_EQ(source.title, x.title);
    EXPECT_EQ(source.missingParts.size(), x.missing) << x.title;
    EXPECT_STREQ(source.productPath.GetText(), "Products\\P\\");
    EXPECT_EQ(source.volume, 1);
  }
  // None holds the core part, or only under a path that leaves it.
  for (const std::vector<RegPart>& parts : {std::vector<RegPart>{Extra(1)}, {Core(1, "..\\core.msi")}}) {
    a.parts = parts;
    WriteRegistry({a}, {});
    ProductSourceInfo source;
    auto failure = Fails([&] { source.LoadFromZQSysInfo(product); });
    EXPECT_EQ(failure.code, -32);
    EXPECT_TRUE(failure.Mentions("No information about the source distribution exists on the system."));
    EXPECT_TRUE(failure.Mentions("problem getting information about the source distribution for product 'P Name'"));
  }
}

TEST_F(InstalledSourcesTest, RootsOfOtherVolumes) {
  ProductInfo product;
  LoadProduct(product, "P");
  // title does double duty: for a case with a nonzero code it holds the message expected in the
  // failure report.
  struct Case {
    std::string root;
    int volume;
    int code;
    const char* location;
    const char* title;
  } cases[] = {
      {"Z:\\media\\disc-1\\", 3, 0, "Z:\\media\\disc-3\\", "T, Disk 3"},
      {"Z:\\media\\disc-1", 2, 0, "Z:\\media\\disc-2\\", "T, Disk 2"},
      {"Z:\\media\\disc\\", 3, -40, nullptr,
       "Unable to guess path for volume 3 because first volume path does not end in '-1\\': Z:\\media\\disc\\"},
      {"", 2, -40, nullptr, "GetDistRootForVolume returned NULL for first volume!"},
      {"", 1, -40, nullptr, "GetDistRootForVolume returned NULL for first volume!"},
      // No Volume value: volume 1, not a "-0\" root.
      {"Z:\\media\\disc-1\\", 0, 0, "Z:\\media\\disc-1\\", "T"},
  };
  // DistRoot is the root of volume 1, and other volumes replace the final number: disc-1 with
  // volume 3 gives disc-3, and the title gains ", Disk 3". A missing trailing backslash is
  // tolerated, but a root without the "-1" ending fails for volume 3, and an absent root fails
  // even for volume 1.
  for (const Case& c : cases) {
    RegDistribution d;
    d.root = c.root;
    // Both parts sit on the same volume, so the core part's volume decides the root.
    d.parts = {Core(c.volume), Extra(c.volume)};
    WriteRegistry({d}, {});
    ProductSourceInfo source;
    auto failure = Fails([&] { source.LoadFromZQSysInfo(product); });
    EXPECT_EQ(failure.code, c.code) << c.root << " " << c.volume;
    if (c.code) {
      EXPECT_TRUE(failure.Mentions(c.title)) << failure.report;
      continue;
    }
    EXPECT_STREQ(source.location.GetText(), c.location);
    EXPECT_EQ(source.title, c.title);
    EXPECT_EQ(source.volume, c.volume ? c.volume : 1);
  }
}

TEST_F(InstalledSourcesTest, FindsTheInstalledRecordOfADisc) {
  RegDistribution d;
  d.languages = "1031,1033";
  d.title = "Suite";
  WriteRegistry({d}, {});
  struct Case {
    const char* package;
    const char* guid;
    const char* version;
    const char* languages;
    bool found;
    const char* logged;
  } cases[] = {
      {"", "{g}", "1.0", "1033,1031", true, ""},
      {"{OTHER-PKG}", "{G}", "1.0", "1033,1031", false, ""},
      {"{PKG}", "{G}", "", "1033,1031", true, ""},
      {"{PKG}", "{G}", "1.0", "1033", false, "Found matching package guid, but with dist guid '{G}', version 1.0"},
      {"", "{G}", "2.0", "1033,1031", false, "Found matching dist guid, but with package guid '{PKG}'"},
  };
  for (const Case& c : cases) {
    KvxTest::DrainUserLog();
    DistributionSourceInfo record;
    bool found = false;
    auto failure = Fails([&] {
      found =
          record.FindInstalledDistribution(c.package, c.guid, VornToolbox::VersionString(c.version), c.languages, 2);
    });
    EXPECT_EQ(failure.code, 0);
    EXPECT_EQ(found, c.found) << c.guid << c.version << c.languages;
    if (c.found) {
      EXPECT_EQ(record.title, "Suite, Disk 2");
      EXPECT_STREQ(record.location.GetText(), "Z:\\dist-2\\");
    } else {
      const std::vector<std::string> userLog = KvxTest::DrainUserLog();
      EXPECT_EQ(userLog.front().find("Warning: Information about the distribution could not be found"), 0u);
      EXPECT_TRUE(failure.Mentions(c.logged)) << failure.report;
    }
  }
  KvxTest::DrainUserLog();
  // A distribution the system does not record is reported once, until forgotten.
  auto lookUp = [] {
    DistributionSourceInfo record;
    return record.FindInstalledDistribution("", "{NONE}", VornToolbox::VersionString("1.0"), "1033", 1);
  };
  for (size_t expected : {1u, 0u}) {
    EXPECT_FALSE(lookUp());
    EXPECT_EQ(KvxTest::DrainUserLog().size(), expected);
  }
  DistributionSourceInfo::ForgetReportedDistributions();
  EXPECT_FALSE(lookUp());
  EXPECT_EQ(KvxTest::DrainUserLog().size(), 1u);
}

TEST_F(InstalledSourcesTest, ADiscTakesItsTitleFromTheRegistryWhenItCan) {
  KvxTest::ScopedEnv drives("KVX_DRIVES", "D=" + dir_ / "cd" + ":cdrom");
  // The drive map has to be reloaded after KVX_DRIVES is set, or D: would not lead to the folder
  // that plays the disc.
  Win::ReloadDriveMap();
  // The guid, version and language equal the defaults of RegDistribution, which lets the disc
  // match the record written below.
  KvxTest::WriteDistribution(dir_ / "cd", "{G}", "1.0", "1033", "1", KvxTest::ProductParts("P"), "ZQDIST.ID",
                             "SETUP.INI", "");
  RegDistribution d;
  d.title = "Registered Title";
  WriteRegistry({d}, {});
  DistributionSourceInfo record;
  record.LoadFromDistribution("D:\\", true);
  EXPECT_EQ(record.title, "Registered Title");
  EXPECT_STREQ(record.location.GetText(), "D:\\");  // the disc, not the recorded root
  // The expected name is in lower case although the disc was written with SETUP.INI.
  EXPECT_STREQ(record.iniFile.GetText(), "setup.ini");

  // A matched record that cannot be used is logged; the disc stays readable.
  KvxTest::WriteDistribution(dir_ / "cd", "{G}", "1.0", "1033", "2", KvxTest::ProductParts("P"), "ZQDIST.ID",
                             "SETUP.INI", "");
  // The disc is now volume 2, and this root has no "-1\" ending from which to work out the second
  // volume's path.
  d.root = "Z:\\no-volume-suffix\\";
  WriteRegistry({d}, {});
  // The same record object is loaded again, so the title of the first load has to be replaced by
  // the placeholder.
  auto failure = Fails([&] { record.LoadFromDistribution("D:\\", true); });
  EXPECT_EQ(failure.code, 0);
  EXPECT_EQ(record.title, "(Distribution Title Unavailable)");
  EXPECT_EQ(record.volume, 2);
  EXPECT_TRUE(failure.Mentions("Unable to guess path for volume 2")) << failure.report;
  KvxTest::DrainUserLog();
  Win::ReloadDriveMap();
}

TEST_F(InstalledSourcesTest, ProductCacheEntries) {
  ProductInfo product;
  LoadProduct(product, "P");
  std::filesystem::create_directories(dir_ / "cache/p");
  const std::string cache = dir_.Win("cache/p");
  // The entry is looked up by the core part's product code, ignoring letter case. A relative path
  // or one with a forbidden character is not accepted as a cached folder.
  struct Case {
    std::string key, path;
    bool cached;
  } cases[] = {
      {"{p-core}", cache, true},
      {"{P-OTHER}", cache, false},
      {"{P-CORE}", "relative\\p", false},
      {"{P-CORE}", "Z:\\bad|name\\", false},
  };
  for (const Case& c : cases) {
    WriteRegistry({}, {},
                  std::string(kRoot) + "ProductCache\\" + c.key + "]\r\n\"FullProductPath\"=\"" + Escaped(c.path) +
                      "\"\r\n\"UserProductRoot\"=\"" + Escaped(c.path) + "\"\r\n\"DeleteOnUninstall\"=dword:1\r\n");
    auto failure = Fails([&] { product.cacheLocation.LoadFromProductCache(product); });
    EXPECT_EQ(failure.code, 0);
    EXPECT_EQ(product.IsCached(), c.cached) << c.key << " " << c.path;
    if (c.cached) {
      // The stored path had no trailing backslash; the loaded one gains it.
      EXPECT_STREQ(product.cacheLocation.userProductRoot.GetText(), (cache + "\\").c_str());
    } else if (c.key == "{P-CORE}") {
      // The warning is expected for an entry that matches the product but has an unusable path. An
      // entry under another code is simply not this product's.
      EXPECT_TRUE(failure.Mentions("WARNING! Product cache entry of P Name has no valid folder")) << failure.report;
    }
    KvxTest::DrainUserLog();
  }
  // Recording the product writes the registry; a fresh read finds it.
  const char* const guid = "{0D1D9B1C-5B7E-4A77-9C1E-2F4B8E0A1234}";
  // The core part's code is the cache key, so it has to be set before the product is recorded.
  product.parts[0].productCode = guid;
  product.cacheLocation.SetProductPath(cache.c_str());
  product.cacheLocation.SetUserProductRoot(cache.c_str());
  product.cacheLocation.AddToProductCache(product);
  // Drops what is held in memory, so that the second product can only succeed from what was
  // written to the registry.
  Reset();
  ProductInfo again;
  LoadProduct(again, "P");
  // Loading the manifest gave the part its {P-CORE} code again; without this line the lookup would
  // use a different key from the one recorded.
  again.parts[0].productCode = guid;
  again.cacheLocation.LoadFromProductCache(again);
  EXPECT_TRUE(again.IsCached());
}
