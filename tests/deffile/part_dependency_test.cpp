// Part dependencies: reading them from a manifest's elements, and the four
// comparisons.
#include <gtest/gtest.h>

#include <string>

#include "DefFileTestSupport.h"
#include "deffile/Part.h"
#include "deffile/PartDependency.h"
#include "sysinfo/InstalledInfo.h"
#include "toolbox/XmlFile.h"
#include "toolbox/XmlFileItem.h"

using namespace KvxTest;
using KVX::PartDependency;
using KVX::PartDependencyList;

namespace {

// Reads a `dependencies` element.
void ReadList(const std::string& xml, PartDependencyList& list) {
  // XmlFile loads by path, so the text is first written to a temporary file.
  TempDir dir;
  WriteFile(dir / "m.xml", xml);
  VornToolbox::XmlFile file(1252);
  file.Load(dir.Win("m.xml").c_str(), nullptr);
  list.ReadFromXml(file.rootItem);
}

std::string Dependency(const std::string& inner) { return "<partDependency>" + inner + "</partDependency>"; }
// The least that the tests read successfully; condition, feature subset, version, languages and
// attributes may be absent.
const std::string kRequired = "<dependencyKey>K1</dependencyKey><feature>Main</feature><upgradeCode>{U1}</upgradeCode>";

TEST(PartDependency, ReadsEveryField) {
  PartDependencyList list;
  ReadList("<dependencies>" +
               Dependency("<dependencyKey> K1 </dependencyKey><feature>Main</feature>"
                          "<condition>VersionNT</condition><upgradeCode>{U1}</upgradeCode>"
                          "<ZQFeatureSubset>Runtime</ZQFeatureSubset><version min=\"1.0\" max=\"2.5.1\"/>"
                          "<languages>1033,1031</languages><attributes>256</attributes>") +
               Dependency(kRequired) + "</dependencies>",
           list);
  ASSERT_EQ(list.Size(), 2);
  // This entry sets each field. The blanks around K1 in the XML are trimmed on reading, and
  // attributes is decimal, so 256 comes back as 0x100.
  PartDependency& d = list.GetAt(0);
  EXPECT_EQ(d.dependencyKey, "K1");
  EXPECT_EQ(d.feature, "Main");
  EXPECT_EQ(d.condition, "VersionNT");
  EXPECT_EQ(d.upgradeCode, "{U1}");
  EXPECT_EQ(d.zqFeatureSubset, "Runtime");
  // min is the lower bound, max the upper one.
  EXPECT_STREQ(d.versionMin.GetText(), "1.0");
  EXPECT_STREQ(d.versionMax.GetText(), "2.5.1");
  EXPECT_EQ(d.languages, "1033,1031");
  EXPECT_EQ(d.attributes, 0x100u);
  PartDependency& plain = list.GetAt(1);
  EXPECT_EQ(plain.condition, "");
  // Without a version element both bounds stay unset, which matching treats as an open range.
  EXPECT_FALSE(plain.versionMin.IsSet());
  EXPECT_FALSE(plain.versionMax.IsSet());
  EXPECT_EQ(plain.attributes, 0u);
  // The result is a pointer to member, so the attribute name selects which bound gets written.
  // Checking it directly catches the two being swapped.
  EXPECT_EQ(PartDependency::BoundOfVersionAttribute("min"), &PartDependency::versionMin);
  EXPECT_EQ(PartDependency::BoundOfVersionAttribute("max"), &PartDependency::versionMax);
}

TEST(PartDependency, ReadingFailures) {
  // line is the count text expected in the report, or null where only the code matters. Feature
  // must occur exactly once, so none gives NumItems=0 and two give NumItems=2, and a dependencies
  // element needs at least one entry. Empty attributes are accepted, while "x" fails as a number.
  struct {
    std::string xml;
    int code;
    const char* line;
  } cases[] = {
      {"<dependencies>" + Dependency("<dependencyKey>K</dependencyKey><upgradeCode>{U}</upgradeCode>") +
           "</dependencies>",
       -40, "NumItems=0 MinSize=1 MaxSize=1"},
      {"<dependencies/>", -40, "NumItems=0 MinSize=1"},
      {"<dependencies>" + Dependency(kRequired + "<attributes></attributes>") + "</dependencies>", 0, nullptr},
      {"<dependencies>" + Dependency(kRequired + "<attributes>x</attributes>") + "</dependencies>", -13, nullptr},
      {"<dependencies>" +
           Dependency("<dependencyKey>K</dependencyKey><feature>A</feature><feature>B</feature>"
                      "<upgradeCode>{U}</upgradeCode>") +
           "</dependencies>",
       -40, "NumItems=2 MinSize=1 MaxSize=1"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.xml);
    PartDependencyList list;
    Failure f = Fails([&] { ReadList(c.xml, list); });
    EXPECT_EQ(f.code, c.code) << f.report;
    if (c.line) {
      EXPECT_TRUE(f.Mentions(c.line)) << f.report;
    }
  }
}

TEST(PartDependency, IndexChecks) {
  PartDependencyList list;
  list.Add(PartDependency());
  // These are the nearest positions outside a list of one entry, one on each side.
  for (int index : {-1, 1}) {
    Failure f = Fails([&] { list.GetAt(index); });
    EXPECT_EQ(f.code, -40);
    EXPECT_TRUE(
        f.Mentions("Index " + std::to_string(index) + " passed to part depends list is invalid (list size is 1)"))
        << f.report;
  }
}

// An empty bound leaves that side open. Bounds are exclusive unless attributes say otherwise:
// 0x100 lets the lower bound itself match, and 0x300 does so for both.
PartDependency Bounds(const char* min, const char* max, uint32_t attributes) {
  PartDependency d;
  d.upgradeCode = "{UC}";
  d.versionMin = min;
  d.versionMax = max;
  d.attributes = attributes;
  return d;
}

TEST(PartDependency, MatchesVersionRanges) {
  // Versions compare number by number, not as text, so 12.0 is above 8.0, and 8.0.1 passes an
  // exclusive minimum of 8.0. Even with 0x300, 2.0.1 is beyond a maximum of 2.0. With no bounds
  // "abc" matches, but an empty or null version does not. Upgrade codes ignore letter case, and a
  // null one matches nothing.
  struct {
    PartDependency d;
    const char* upgrade;
    const char* version;
    bool match;
  } cases[] = {
      {Bounds("8.0", "", 0), "{UC}", "8.0", false},
      {Bounds("8.0", "", 0x100), "{UC}", "8.0", true},
      {Bounds("8.0", "", 0), "{UC}", "8.0.1", true},
      {Bounds("8.0", "", 0), "{UC}", "7.9", false},
      {Bounds("8.0", "", 0), "{UC}", "12.0", true},
      {Bounds("1.0", "2.0", 0x300), "{UC}", "1.0", true},
      {Bounds("1.0", "2.0", 0x300), "{UC}", "2.0", true},
      {Bounds("1.0", "2.0", 0), "{UC}", "1.0", false},
      {Bounds("1.0", "2.0", 0), "{UC}", "2.0", false},
      {Bounds("1.0", "2.0", 0), "{UC}", "1.5", true},
      {Bounds("1.0", "2.0", 0x300), "{UC}", "2.0.1", false},
      {Bounds("", "", 0), "{UC}", "abc", true},
      {Bounds("", "", 0), "{UC}", "", false},
      {Bounds("", "", 0), "{UC}", nullptr, false},
      {Bounds("", "", 0), "{uc}", "1.0", true},
      {Bounds("", "", 0), "{UD}", "1.0", false},
      {Bounds("", "", 0), nullptr, "1.0", false},
  };
  for (auto& c : cases) {
    // A null version is replaced by the word "null", since building a std::string from a null
    // pointer is undefined.
    SCOPED_TRACE(std::string(c.d.versionMin.GetText()) + ".." + c.d.versionMax.GetText() + " " +
                 std::to_string(c.d.attributes) + " " + (c.version ? c.version : "null"));
    EXPECT_EQ(c.d.Matches(c.upgrade, c.version, "p.msi", "{PC}"), c.match);
  }
  ScopedDebugLog log;
  // 7.9 is below the minimum of 8.0, so the refusal writes the debug line checked next, including
  // its leading blanks.
  EXPECT_FALSE(Bounds("8.0", "", 0).Matches("{UC}", "7.9", "p.msi", "{PC}"));
  EXPECT_NE(log.Content().find("          this UC {UC} matches, but requested minimum version (8.0) is greater than "
                               "the found Product: p.msi PC: {PC} (7.9) "),
            std::string::npos)
      << log.Content();
}

TEST(PartDependency, MatchesPartsAndInstalledParts) {
  TempDir dir;
  // The file does not exist yet, so the first name lookup below finds nothing.
  ScopedEnv registry("KVX_REGISTRY", dir / "registry.reg");
  KVX::Part part;
  part.upgradeCode = "{uc}";
  part.partVersion = "8.1";
  part.productCode = "{PC}";
  // 8.1 lies above the exclusive minimum of 8.0, and {uc} equals {UC} apart from case.
  EXPECT_TRUE(Bounds("8.0", "", 0).MatchesPart(&part));
  part.partVersion = "7.0";
  EXPECT_FALSE(Bounds("8.0", "", 0).MatchesPart(&part));

  EXPECT_FALSE(Bounds("", "", 0).MatchesInstalledProduct(nullptr));
  CInstalledPartInfo installed;
  // name holds the product code, which is what the debug line prints after "PC:".
  installed.name = "{A1000000-0000-0000-0000-000000000001}";
  installed.UpgradeCode = "{UC}";
  installed.ProductVersion = "7.0";
  // The installer does not know the part: its name is null, written as "".
  ScopedDebugLog log;
  EXPECT_FALSE(Bounds("8.0", "", 0).MatchesInstalledProduct(&installed));
  EXPECT_NE(log.Content().find("found Product:  PC: {A1000000-0000-0000-0000-000000000001} (7.0) "), std::string::npos)
      << log.Content();
  // The name is asked only for the debug line: not for a part of another
  // upgrade code, nor for one that matches.
  WriteFile(dir / "registry.reg",
            "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\KvxPlatform\\Installer\\Products\\"
            "{A1000000-0000-0000-0000-000000000001}]\r\n\"PackageName\"=\"one.msi\"\r\n");
  // With the registry file now in place, a lookup would find one.msi. Neither this mismatch of
  // upgrade codes nor the match on 9.0 may trigger one.
  installed.UpgradeCode = "{OTHER}";
  EXPECT_FALSE(Bounds("8.0", "", 0).MatchesInstalledProduct(&installed));
  installed.UpgradeCode = "{UC}";
  installed.ProductVersion = "9.0";
  EXPECT_TRUE(Bounds("8.0", "", 0).MatchesInstalledProduct(&installed));
  // Still unset, which also shows that the earlier failed lookup did not leave an empty name
  // behind.
  EXPECT_FALSE(installed.PackageName.has_value());
  // The upgrade code matches but the version is too low, so the debug line is written and the
  // package name is fetched and kept in the record.
  installed.ProductVersion = "7.0";
  EXPECT_FALSE(Bounds("8.0", "", 0).MatchesInstalledProduct(&installed));
  EXPECT_EQ(installed.PackageName.value_or("<none>"), "one.msi");
}

TEST(PartDependency, SameDependencyAndInstalledRecord) {
  PartDependency base = Bounds("1.0", "2.0", 0x100);
  base.condition = "VersionNT";
  base.zqFeatureSubset = "Sub";
  // Copies the six fields that take part in the comparison; dependencyKey, feature and languages
  // have no place in the record built here.
  auto record = [](const PartDependency& d) {
    CFeatureSubsetInfo r;
    r.Condition = d.condition;
    r.UpgradeCode = d.upgradeCode;
    r.ZQFeatureSubset = d.zqFeatureSubset;
    r.VersionMin = d.versionMin.GetText();
    r.VersionMax = d.versionMax.GetText();
    r.Attributes = d.attributes;
    return r;
  };
  struct {
    const char* what;
    void (*change)(PartDependency&);
    bool same;
  } cases[] = {
      {"identical", [](PartDependency&) {}, true},
      {"condition case", [](PartDependency& d) { d.condition = "versionnt"; }, false},
      {"upgrade-code case", [](PartDependency& d) { d.upgradeCode = "{uc}"; }, true},
      {"1.0 vs 1.0.0.0", [](PartDependency& d) { d.versionMin = "1.0.0.0"; }, true},
      {"other upper bound", [](PartDependency& d) { d.versionMax = "2.1"; }, false},
      {"attributes", [](PartDependency& d) { d.attributes = 0x300; }, false},
      {"feature subset", [](PartDependency& d) { d.zqFeatureSubset = "sub"; }, false},
      {"ignored fields",
       [](PartDependency& d) {
         d.dependencyKey = "other";
         d.feature = "Other";
         d.languages = "1031";
       },
       true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Copying base anew for each case keeps changes from piling up.
    PartDependency other = base;
    c.change(other);
    EXPECT_EQ(base.IsSameDependency(other), c.same);
    CFeatureSubsetInfo r = record(other);
    // The installed record is made from the altered copy, so both comparisons must reach the same
    // verdict.
    EXPECT_EQ(base.MatchesInstalledDependency(&r), c.same);
  }
  EXPECT_FALSE(base.MatchesInstalledDependency(nullptr));
}

}  // namespace
