// The installed-system lists read from the registry: distributions, their
// parts and volume roots, dependencies with their feature subsets, installed
// parts and products, the built-in tables.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "SysInfoTestSupport.h"
#include "platform/CodePage.h"
#include "sysinfo/DistributionInfo.h"
#include "sysinfo/InstalledInfo.h"
#include "sysinfo/ProductCacheInfo.h"
#include "toolbox/ExceptionTranslator.h"

using namespace KvxTest;

namespace {

using Strings = std::vector<std::string>;

// Entries are addressed by position, so the order in which the lists return them is part of what
// is checked. Each count is asserted before the entries are used, because GetAt throws past the
// end and would hide the real difference.
TEST_F(SysInfoTest, FixtureReadsBackFieldByField) {
  UseFixture();
  CDistributionInfoList* dists = GetDistributionInfoList();
  ASSERT_EQ(dists->GetCount(), 2u);
  CDistributionInfo* a = dists->GetAt(0);
  EXPECT_EQ(a->DistributionGUID, "{A0000000-0000-0000-0000-00000000000A}");
  EXPECT_EQ(a->DistPackageGUID, "{A0000000-0000-0000-0000-0000000000AA}");
  EXPECT_EQ(a->DistributionLanguage, "1033,1031");
  EXPECT_EQ(a->DistributionVersion, "5.1.0");
  EXPECT_EQ(a->ExePath, "C:\\DistA\\setup.exe");
  EXPECT_EQ(a->Title, "Distribution A");
  EXPECT_STREQ(a->GetDistRootForVolume(1), "D:\\");
  EXPECT_STREQ(a->GetDistRootForVolume(2), "F:\\");
  // A volume without a root gives null, while a part index past the end throws, as the last check
  // on distribution B shows.
  EXPECT_EQ(a->GetDistRootForVolume(3), nullptr);
  ASSERT_EQ(a->GetPartCount(), 2u);
  CDistributionPartInfo* one = a->GetPart(0);
  EXPECT_EQ(one->name, "{A1000000-0000-0000-0000-000000000001}");
  EXPECT_EQ(one->PackageCode, "{A1000000-0000-0000-0000-0000000000CC}");
  EXPECT_EQ(one->PartOfVisibleProduct, 1u);
  EXPECT_EQ(one->PartRelativePath, "one\\one.msi");
  EXPECT_EQ(one->ProductLanguage, "1033");
  EXPECT_EQ(one->ProductVersion, "1.1.0");
  EXPECT_EQ(one->Volume, 1u);
  EXPECT_EQ(a->GetPart(1)->Volume, 2u);
  EXPECT_EQ(a->GetPart(1)->PartOfVisibleProduct, 0u);
  EXPECT_EQ(a->FindPart("{A2000000-0000-0000-0000-000000000002}"), a->GetPart(1));
  // FindPart compares case: the same GUID with a small "a" finds nothing. The product cache's Find
  // further down ignores case, so the two are not interchangeable.
  EXPECT_EQ(a->FindPart("{a2000000-0000-0000-0000-000000000002}"), nullptr);
  CDistributionInfo* b = dists->GetAt(1);
  EXPECT_EQ(b->DistributionGUID, "{B0000000-0000-0000-0000-00000000000B}");
  EXPECT_EQ(b->DistPackageGUID, "");
  EXPECT_STREQ(b->GetDistRootForVolume(1), "E:\\B1\\");
  EXPECT_STREQ(b->GetDistRootForVolume(2), "E:\\B2\\");
  EXPECT_EQ(b->GetPart(0)->Volume, 2u);
  EXPECT_THROW(b->GetPart(1), std::out_of_range);

  CDependencyInfoList* deps = GetDependencyInfoList();
  ASSERT_EQ(deps->GetCount(), 2u);
  CDependencyInfo* d = deps->GetAt(0);
  EXPECT_EQ(d->name, "{D1000000-0000-0000-0000-000000000001}");
  EXPECT_EQ(d->UpgradeCode, "{D1000000-0000-0000-0000-0000000000AA}");
  EXPECT_EQ(d->Version, "3.0.1");
  EXPECT_EQ(d->ProductLanguage, "1033");
  ASSERT_EQ(d->GetFeatureSubsetCount(), 2u);
  CFeatureSubsetInfo* s = d->GetFeatureSubset(0);
  EXPECT_EQ(s->Condition, "VersionNT >= 500");
  EXPECT_EQ(s->Feature_, "Main");
  EXPECT_EQ(s->ZQFeatureSubset, "Runtime");
  EXPECT_EQ(s->Languages, "1033,1031");
  // The Languages text is kept as it was read and also parsed into numbers, in the order of the
  // text.
  EXPECT_EQ(s->languageList, (std::vector<uint16_t>{1033, 1031}));
  EXPECT_EQ(s->UpgradeCode, "{E1000000-0000-0000-0000-0000000000AA}");
  EXPECT_EQ(s->VersionMax, "9.0");
  EXPECT_EQ(s->VersionMin, "8.0");
  EXPECT_EQ(s->Attributes, 0x100u);
  EXPECT_FALSE(s->ConditionEval);
  CFeatureSubsetInfo* s2 = d->GetFeatureSubset(1);
  EXPECT_EQ(s2->UpgradeCode, "{E2000000-0000-0000-0000-0000000000AA}");
  EXPECT_TRUE(s2->ConditionEval);
  EXPECT_EQ(s2->Attributes, 0u);
  EXPECT_EQ(deps->GetAt(1)->name, "{D2000000-0000-0000-0000-000000000002}");
  EXPECT_EQ(deps->GetAt(1)->GetFeatureSubsetCount(), 0u);

  CInstalledPartInfoList* parts = GetInstalledPartInfoList();
  ASSERT_EQ(parts->GetCount(), 2u);
  CInstalledPartInfo* p = parts->GetAt(0);
  EXPECT_STREQ(p->GetProductCode(), "{A1000000-0000-0000-0000-000000000001}");
  EXPECT_STREQ(p->GetProductName(), "Part One");
  EXPECT_EQ(p->PackageCode, "{A1000000-0000-0000-0000-0000000000CC}");
  EXPECT_EQ(p->ProductLanguage, "1033");
  EXPECT_STREQ(p->GetProductVersion(), "1.1.0");
  EXPECT_STREQ(p->GetUpgradeCode(), "{A1000000-0000-0000-0000-0000000000AA}");
  EXPECT_STREQ(p->GetPackageName(), "one.msi");
  // The second part's product has no PackageName: null, and asked again.
  EXPECT_EQ(parts->GetAt(1)->GetPackageName(), nullptr);
  EXPECT_EQ(parts->GetAt(1)->GetPackageName(), nullptr);

  CInstalledProductInfoList* products = GetInstalledProductInfoList();
  ASSERT_EQ(products->GetCount(), 1u);
  CInstalledProductInfo* prod = products->GetAt(0);
  // Entries read from the registry have kind 0; those from the built-in product table have kind 2,
  // as the test of the built-in entries shows.
  EXPECT_EQ(prod->kind, 0);
  EXPECT_EQ(prod->productCode, "{F1000000-0000-0000-0000-000000000001}");
  EXPECT_EQ(prod->Name, "Product One");
  EXPECT_EQ(prod->Version, "1.1");
  // Visible is not a plain flag: 2 is a value of its own, while 3 and -1 read as 1 in the test of
  // odd values below.
  EXPECT_EQ(prod->Visible, 2);
  EXPECT_EQ(prod->upgradeCode, "");
  EXPECT_EQ(prod->codes, (Strings{"{A1000000-0000-0000-0000-000000000001}", "{A2000000-0000-0000-0000-000000000002}"}));

  CProductCacheList* cache = GetProductCacheList();
  ASSERT_EQ(cache->GetCount(), 1u);
  CProductCacheEntry* e = cache->Find("{c1000000-0000-0000-0000-000000000001}");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->FullProductPath, "C:\\Cache\\Product One [1.1]");
  EXPECT_EQ(e->UserProductRoot, "C:\\Cache");
  EXPECT_EQ(e->DeleteOnUninstall, 1u);
  EXPECT_EQ(cache->Find("{C2000000-0000-0000-0000-000000000001}"), nullptr);
}

// Compares each lookup with a plain scan over the same list. The lookup must return every matching
// index in ascending order and follow the same case rule as the scan: upgrade codes ignore case,
// product codes do not.
TEST_F(SysInfoTest, LookupsEqualTheScan) {
  UseFixture();
  CInstalledPartInfoList* parts = GetInstalledPartInfoList();
  for (const char* code : {"{A1000000-0000-0000-0000-0000000000AA}", "{a1000000-0000-0000-0000-0000000000aa}",
                           "{00000000-0000-0000-0000-000000000000}", ""}) {
    // The scan is the reference. The empty code is asked as well, and must return just the parts
    // whose upgrade code is empty, not all parts.
    std::vector<uint32_t> scan;
    for (uint32_t i = 0; i < parts->GetCount(); ++i)
      if (Win::CompareNoCase(parts->GetAt(i)->GetUpgradeCode(), code) == 0) scan.push_back(i);
    EXPECT_EQ(parts->FindByUpgradeCode(code), scan) << code;
  }
  // Both fixture parts share this upgrade code. Without this check the comparison above would also
  // pass if the scan and the lookup both came back empty.
  EXPECT_EQ(parts->FindByUpgradeCode("{A1000000-0000-0000-0000-0000000000AA}").size(), 2u);
  CDependencyInfoList* deps = GetDependencyInfoList();
  for (const char* code : {"{D2000000-0000-0000-0000-000000000002}", "{d2000000-0000-0000-0000-000000000002}"}) {
    std::vector<uint32_t> scan;
    // An exact comparison, so the code with a small "d" gives an empty scan and the lookup must
    // find nothing either.
    for (uint32_t i = 0; i < deps->GetCount(); ++i)
      if (deps->GetAt(i)->name == code) scan.push_back(i);
    EXPECT_EQ(deps->FindByProductCode(code), scan) << code;
  }
}

// One case: registry lines under the installer root and what the lists show.
struct ReadCase {
  const char* what;
  std::string lines;
  // Runs after the lines have become the registry, so the getters it calls read this case's data.
  std::function<void()> check;
};

// Ends the key line but adds no blank line, so value lines can be appended directly and belong to
// this key. Key("Products\\A") gives the installer root followed by Products\A in brackets.
std::string Key(const std::string& path) { return "[" + std::string(kInstaller) + path + "]\r\n"; }
// Writes the GUID, language and version as plain strings. The first case below spells its key out
// instead, because there a version of another type keeps the distribution out of the list. `extra`
// must consist of whole lines, each with its line end.
std::string Dist(const std::string& name, const std::string& extra) {
  return Key("Distributions\\" + name) +
         "\"DistributionGUID\"=\"{1}\"\r\n\"DistributionLanguage\"=\"1033\"\r\n\"DistributionVersion\"=\"1.0\"\r\n" +
         extra;
}

// Each case replaces the whole registry, so nothing carries over from one to the next. Together
// they show that a value of the wrong type counts as absent and is not converted, and where sizes
// and number ranges end.
TEST_F(SysInfoTest, ValuesOfOtherTypesSizesAndNumbers) {
  const std::string longName(400, 'N');
  // With its terminator this text takes 401 bytes and reads as empty. Its substr(1) has 399
  // characters, takes 400 bytes and comes back whole, so 400 bytes with the terminator is the
  // largest size accepted.
  const std::string text400(400, 't');
  const ReadCase cases[] = {
      {"DistributionVersion as hex(2)",
       Key("Distributions\\X") + "\"DistributionGUID\"=\"{1}\"\r\n\"DistributionLanguage\"=\"1033\"\r\n"
                                 "\"DistributionVersion\"=hex(2):31,00,2e,00,30,00,00,00\r\n",
       [] { EXPECT_EQ(GetDistributionInfoList()->GetCount(), 0u); }},
      {"Title as dword, Volume as REG_SZ",
       Dist("X", "\"Title\"=dword:00000001\r\n") + Key("Distributions\\X\\P") + "\"Volume\"=\"2\"\r\n",
       [] {
         CDistributionInfo* d = GetDistributionInfoList()->GetAt(0);
         EXPECT_EQ(d->Title, "");
         // The string "2" is not parsed as a number: the part gets 0, the same as for a volume out
         // of range.
         EXPECT_EQ(d->GetPart(0)->Volume, 0u);
       }},
      {"DistRoot before DistRootVol1",
       Dist("X", "\"DistRoot\"=\"A:\\\\\"\r\n\"DistRootVol1\"=\"B:\\\\\"\r\n\"DistRootVol12\"=\"C:\\\\\"\r\n"),
       [] {
         CDistributionInfo* d = GetDistributionInfoList()->GetAt(0);
         EXPECT_STREQ(d->GetDistRootForVolume(1), "A:\\");
         EXPECT_STREQ(d->GetDistRootForVolume(12), "C:\\");
       }},
      {"a 401-byte text, a 400-character value name",
       Dist("X", "\"Title\"=\"" + text400 + "\"\r\n\"ExePath\"=\"" + text400.substr(1) + "\"\r\n\"" + longName +
                     "\"=\"x\"\r\n\"DistPackageGUID\"=\"after\"\r\n"),
       [&] {
         CDistributionInfo* d = GetDistributionInfoList()->GetAt(0);
         // Title and ExePath stand before the long name in the registry text, so their results
         // come from their sizes alone. DistPackageGUID stands after it and is lost although its
         // own value is short.
         EXPECT_EQ(d->Title, "");
         EXPECT_EQ(d->ExePath, text400.substr(1));
         EXPECT_EQ(d->DistPackageGUID, "");  // the long name ended the values
       }},
      {"Visible 3, -1 and as REG_SZ",
       Key("Products\\A") + "\"Visible\"=dword:00000003\r\n" + Key("Products\\B") + "\"Visible\"=dword:ffffffff\r\n" +
           Key("Products\\C") + "\"Visible\"=\"0\"\r\n" + Key("Products\\D") + "\"Visible\"=dword:00000000\r\n",
       [] {
         CInstalledProductInfoList* p = GetInstalledProductInfoList();
         ASSERT_EQ(p->GetCount(), 4u);
         // 3, -1 (ffffffff) and the string "0" all fall back to 1; only a dword of 0 gives 0. A
         // string "0" therefore does not hide a product.
         EXPECT_EQ(p->GetAt(0)->Visible, 1);
         EXPECT_EQ(p->GetAt(1)->Visible, 1);
         EXPECT_EQ(p->GetAt(2)->Visible, 1);
         EXPECT_EQ(p->GetAt(3)->Visible, 0);
       }},
      {"DeleteOnUninstall as REG_SZ",
       Key("ProductCache\\{C1000000-0000-0000-0000-000000000001}") + "\"DeleteOnUninstall\"=\"1\"\r\n",
       [] { EXPECT_EQ(GetProductCacheList()->items.at(0)->DeleteOnUninstall, 0u); }},
      {"ConditionEval absent, 0, 7; Languages",
       Key("Dependencies\\P") + Key("Dependencies\\P\\a") + "\"Languages\"=\"1033,abc,,1031,66569,-5, 1036x\"\r\n" +
           Key("Dependencies\\P\\b") + "\"ConditionEval\"=dword:00000000\r\n" + Key("Dependencies\\P\\c") +
           "\"ConditionEval\"=dword:00000007\r\n",
       [] {
         CDependencyInfo* d = GetDependencyInfoList()->GetAt(0);
         ASSERT_EQ(d->GetFeatureSubsetCount(), 3u);
         // Subset `a` has no ConditionEval, which counts as true. A stored 0 is false, and any
         // other number tried here, such as 7, is true.
         EXPECT_TRUE(d->GetFeatureSubset(0)->ConditionEval);
         // "abc", the empty item and -5 are dropped. 66569 is 65536 + 1033 and is dropped too, not
         // cut to 16 bits, which would give a second 1033. The last item yields 1036 in spite of
         // its leading space and trailing x.
         EXPECT_EQ(d->GetFeatureSubset(0)->languageList, (std::vector<uint16_t>{1033, 1031, 1036}));
         EXPECT_FALSE(d->GetFeatureSubset(1)->ConditionEval);
         EXPECT_TRUE(d->GetFeatureSubset(2)->ConditionEval);
       }},
      {"a subkey name code page 1252 cannot spell",
       Key("Dependencies\\P") + Key("Dependencies\\P\\\xD0\x96") + "\"UpgradeCode\"=\"{U}\"\r\n" +
           Key("Distributions\\X") + "\"DistributionGUID\"=\"{1}\"\r\n",
       [] {
         ASSERT_EQ(GetDependencyInfoList()->GetCount(), 1u);
         // The name's two bytes are the UTF-8 form of U+0416, a Cyrillic letter. Only the subset
         // with that name is left out; the dependency above it stays in the list.
         EXPECT_EQ(GetDependencyInfoList()->GetAt(0)->GetFeatureSubsetCount(), 0u);
       }},
      {"no keys at all", "",
       [] {
         // Missing keys give empty lists, not null pointers or errors, so callers can ask for the
         // count without a check. Only GetAt throws, since index 0 is already past the end.
         EXPECT_EQ(GetDistributionInfoList()->GetCount(), 0u);
         EXPECT_EQ(GetDependencyInfoList()->GetCount(), 0u);
         EXPECT_EQ(GetInstalledPartInfoList()->GetCount(), 0u);
         EXPECT_EQ(GetInstalledProductInfoList()->GetCount(), 0u);
         EXPECT_EQ(GetProductCacheList()->Find("{C1000000-0000-0000-0000-000000000001}"), nullptr);
         EXPECT_THROW(GetDistributionInfoList()->GetAt(0), std::out_of_range);
       }},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.what);
    UseRegistry(c.lines);
    // An ASSERT that fails inside the lambda returns from the lambda only, so the remaining cases
    // still run.
    c.check();
  }
}

// Covers both sources of volume numbers: the digits in the names of root values and the Volume
// dword of a part. A rejected root is not stored at all, while a rejected part stays in the list
// with volume 0.
TEST_F(SysInfoTest, VolumesOutsideOneTo255AreIgnoredWithAWarning) {
  UseRegistry(Dist("X",
                   "\"DistRootVolX\"=\"A:\\\\\"\r\n\"OldDistRootVol2\"=\"B:\\\\\"\r\n"
                   "\"DistRootVol256\"=\"C:\\\\\"\r\n\"xDistRoot\"=\"D:\\\\\"\r\n\"DistRootVol255\"=\"E:\\\\\"\r\n"
                   "\"DistRootVol-3\"=\"F:\\\\\"\r\n") +
              Key("Distributions\\X\\P1") + "\"Volume\"=dword:00000100\r\n" + Key("Distributions\\X\\P2") +
              "\"Volume\"=dword:00000000\r\n" + Key("Distributions\\X\\P3") + "\"Volume\"=dword:000000ff\r\n");
  // Must exist before the first getter call. The lists are read on that call, not in UseRegistry,
  // and the warnings are written while they are read.
  ScopedDebugLog log;
  CDistributionInfo* d = GetDistributionInfoList()->GetAt(0);
  // Of the six root values only DistRootVol255 is in range.
  EXPECT_EQ(d->volumeRoots.size(), 1u);
  EXPECT_STREQ(d->GetDistRootForVolume(255), "E:\\");
  EXPECT_EQ(d->GetDistRootForVolume(0), nullptr);
  // The parts hold 0x100, 0 and 0xff, that is 256, 0 and 255: one above the range, one below it
  // and its upper end.
  EXPECT_EQ(d->GetPart(0)->Volume, 0u);
  EXPECT_EQ(d->GetPart(1)->Volume, 0u);
  EXPECT_EQ(d->GetPart(2)->Volume, 255u);
  std::string content = log.Content();
  // The warnings show how a name becomes a number. DistRoot must begin the name: OldDistRootVol2
  // counts as volume 0, not 2, and xDistRoot as 0, not 1. A suffix without digits gives 0 as well,
  // and a minus sign is read, giving -3.
  for (const char* line :
       {"     *** Warning: installed distribution 'X': volume 0 of 'DistRootVolX' is outside 1 to 255; ignored",
        "     *** Warning: installed distribution 'X': volume 0 of 'OldDistRootVol2' is outside 1 to 255; ignored",
        "     *** Warning: installed distribution 'X': volume 256 of 'DistRootVol256' is outside 1 to 255; ignored",
        "     *** Warning: installed distribution 'X': volume 0 of 'xDistRoot' is outside 1 to 255; ignored",
        "     *** Warning: installed distribution 'X': volume -3 of 'DistRootVol-3' is outside 1 to 255; ignored",
        "     *** Warning: installed distribution 'X': volume 256 of 'P1' is outside 1 to 255; ignored",
        "     *** Warning: installed distribution 'X': volume 0 of 'P2' is outside 1 to 255; ignored"})
    EXPECT_NE(content.find(line), std::string::npos) << line << "\n" << content;
}

// Runs both built-in tables against products in seven installer states. The expected list holds
// the registry records first and then, in table order, the table entries whose product the
// installer reports as present.
TEST_F(SysInfoTest, BuiltInEntriesCountWhenTheInstallerHasThem) {
  // Products in each installer state (codes[0] is state -1, codes[k] state
  // k - 1); the registry holds a record of codes[2] too.
  std::string lines = Key("Dependencies\\{10000000-0000-0000-0000-000000000002}") + "\"Version\"=\"reg\"\r\n" +
                      Key("Products\\{10000000-0000-0000-0000-000000000002}");
  std::vector<std::string> codes;
  for (int state = -1; state <= 5; ++state) {
    char code[64];
    // The last digit is state + 1, so codes[k] ends in k. The records written into `lines` above
    // rely on this: their code ending in 2 has to equal codes[2], the product in state 1.
    std::snprintf(code, sizeof code, "{10000000-0000-0000-0000-00000000000%d}", state + 1);
    codes.push_back(code);
    char dword[16];
    std::snprintf(dword, sizeof dword, "%08x", static_cast<unsigned>(state));
    if (state >= 0)  // -1: no key at all
      lines += "[HKEY_LOCAL_MACHINE\\SOFTWARE\\KvxPlatform\\Installer\\Products\\" + std::string(code) +
               "]\r\n\"State\"=dword:" + dword + "\r\n";
  }
  UseRegistry(lines);
  static const LegacySubsetEntry subset = {"{U}", "1.0", "2.0", "1033", "F", "S", 0x300, "C"};
  static const LegacySubsetEntry* const subsets[] = {&subset, nullptr};
  static const char* const productCodes[] = {"{P1}", "{P2}", ""};
  std::vector<LegacyDependencyEntry> depEntries;
  std::vector<LegacyProductEntry> prodEntries;
  // The entries keep pointers into the strings of `codes`, so `codes` must not grow or change from
  // here on.
  for (auto& c : codes) {
    depEntries.push_back({c.c_str(), "{UC}", "1.0", "1033", subsets});
    prodEntries.push_back({c.c_str(), "{UC}", "1.0", "Old", 1, "1033", productCodes, 2});
  }
  std::vector<const LegacyDependencyEntry*> depTable;
  std::vector<const LegacyProductEntry*> prodTable;
  // Addresses are taken only now that both entry vectors are full; a later push_back could move
  // the entries and leave the tables with dangling pointers.
  for (auto& e : depEntries) depTable.push_back(&e);
  for (auto& e : prodEntries) prodTable.push_back(&e);
  // The tables carry no count; a null pointer ends each one.
  depTable.push_back(nullptr);
  prodTable.push_back(nullptr);
  // Set before the first getter call, since the lists take in the table entries when they are
  // built.
  SysInfo::SetLegacyTablesForTests(depTable.data(), prodTable.data());

  // States 0, 1, 3, 4, 5 are present; 2 (absent) and -1 (unknown) are not.
  Strings expected = {codes[2], codes[1], codes[2], codes[4], codes[5], codes[6]};
  CDependencyInfoList* deps = GetDependencyInfoList();
  Strings got;
  for (uint32_t i = 0; i < deps->GetCount(); ++i) got.push_back(deps->GetAt(i)->name);
  // codes[2] appears twice, once from the registry and once from the table: a duplicate is kept,
  // not merged. codes[0] and codes[3], in states -1 and 2, are missing.
  EXPECT_EQ(got, expected);
  EXPECT_EQ(deps->GetAt(0)->Version, "reg");  // the registry record first
  // Index 0 is the registry record, 1 is codes[1] from the table and 2 is the table's codes[2], so
  // the lookup returns both records of the code.
  EXPECT_EQ(deps->FindByProductCode(codes[2].c_str()), (std::vector<uint32_t>{0, 2}));
  CFeatureSubsetInfo* s = deps->GetAt(1)->GetFeatureSubset(0);
  EXPECT_EQ(s->VersionMin, "1.0");
  EXPECT_EQ(s->VersionMax, "2.0");
  EXPECT_EQ(s->Attributes, 0x300u);
  EXPECT_TRUE(s->ConditionEval);
  // Unlike a subset read from the registry, a built-in one does not get its Languages text, here
  // "1033", parsed into numbers.
  EXPECT_TRUE(s->languageList.empty());
  CInstalledProductInfoList* products = GetInstalledProductInfoList();
  got.clear();
  for (uint32_t i = 0; i < products->GetCount(); ++i) got.push_back(products->GetAt(i)->productCode);
  EXPECT_EQ(got, expected);
  EXPECT_EQ(products->GetAt(1)->kind, 2);
  // The table entry gives a count of 2, so the empty third string does not become a code.
  EXPECT_EQ(products->GetAt(1)->codes, (Strings{"{P1}", "{P2}"}));
  EXPECT_EQ(products->GetAt(1)->upgradeCode, "{UC}");
}

// Each call uses an index equal to the count, the smallest one that is invalid. It is made twice:
// once to see the exception type and text, once to see what the translator turns the exception
// into.
TEST_F(SysInfoTest, IndexPastTheEndThrowsAndEndsAsMinusOne) {
  UseFixture();
  struct Case {
    std::function<void()> call;
    const char* text;
  } cases[] = {
      {[] { GetDistributionInfoList()->GetAt(2); }, "Invalid index"},
      {[] { GetDistributionInfoList()->GetAt(0)->GetPart(2); }, "Invalid index"},
      {[] { GetDependencyInfoList()->GetAt(2); }, "Invalid dependent index"},
      {[] { GetDependencyInfoList()->GetAt(0)->GetFeatureSubset(2); }, "Invalid dependency target index"},
      {[] { GetInstalledPartInfoList()->GetAt(2); }, "Invalid index"},
      {[] { GetInstalledProductInfoList()->GetAt(1); }, "Invalid dependent index"},
  };
  for (auto& c : cases) {
    try {
      c.call();
      // Reached only if the call returns without throwing.
      ADD_FAILURE() << c.text;
    } catch (const std::out_of_range& e) {
      EXPECT_STREQ(e.what(), c.text);
    }
    Failure f = Fails([&] {
      try {
        c.call();
      } catch (...) {
        // Has to run inside the catch block, because the exception it translates is the one being
        // handled at that moment.
        VornToolbox::TranslateCurrentException();
      }
    });
    EXPECT_EQ(f.code, -1);
    EXPECT_TRUE(f.Mentions(std::string("     ") + c.text)) << f.report;
  }
}

}  // namespace
