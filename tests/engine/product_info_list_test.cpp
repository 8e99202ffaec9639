// The product catalogue through its exports: loading manifests, sources from
// KVXInfo.xml, queries, and re-pointing a product at a distribution.
#include <cstring>
#include <filesystem>

#include "deffile/SourceFixtures.h"
#include "engine/EngineTestSupport.h"
#include "sysinfo/SysInfo.h"

using namespace KvxTest;

namespace {

// A backslash is the escape sign inside a quoted .reg value, so a path must carry each one twice:
// C:\m becomes C:\\m. Other characters pass unchanged.
std::string Escaped(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '\\' ? std::string("\\\\") : std::string(1, c);
  return out;
}

// The text of a UTF-16 file with a byte-order mark.
std::string Utf16File(const std::string& hostPath) {
  const std::string bytes = ReadFile(hostPath);
  // A file without the FF FE mark, or one shorter than the mark, gives a fixed text, so a failed
  // comparison says what was wrong.
  if (bytes.size() < 2 || bytes.compare(0, 2, "\xFF\xFE") != 0) return "(no BOM)";
  // The mark takes 2 bytes and each unit 2 more: a file of 10 bytes gives 4 units.
  std::u16string wide((bytes.size() - 2) / 2, u'\0');
  // The bytes are copied because a byte string need not be aligned for 16-bit units. They keep
  // their order, so this relies on a little-endian host.
  std::memcpy(wide.data(), bytes.data() + 2, wide.size() * 2);
  return Win::Utf16ToUtf8(wide);
}

// The catalogue is found through two files: registry.reg names the manifest folder, and
// data/KVXInfo.xml gives the source of each product. A test writes them before the list is opened,
// since an open list does not read them again.
class CatalogueTest : public EngineTest {
 protected:
  CatalogueTest() {
    SetManifestDirectory(dir_.Win("manifests"));
    ResetInstalledSystem();
  }
  ~CatalogueTest() override { ResetInstalledSystem(); }
  // This state belongs to the process and not to the instance, so it is cleared at both ends: a
  // test neither inherits the installed system of the one before nor leaves its own behind.
  static void ResetInstalledSystem() {
    SysInfo::ResetForTests();
    KVX::ProductSourceInfo::ResetInstalledDistributionIndex();
  }

  // Writes the whole registry file anew, so a later call replaces the earlier path. An empty path
  // leaves the value present but empty, which is a different case from a missing key.
  void SetManifestDirectory(const std::string& path) {
    WriteFile(dir_ / "registry.reg",
              "Windows Registry Editor Version 5.00\r\n\r\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Morvane\\Common\\Installer\\KVX\\Manifests]\r\n"
              "\"Path\"=\"" +
                  Escaped(path) + "\"\r\n");
  }
  void AddManifest(const std::string& file, const std::string& text) { WriteFile(dir_ / ("manifests/" + file), text); }
  std::string KvxInfo() const { return dir_ / "data/KVXInfo.xml"; }
  // The export comes in as a pointer, and the type number selects which text it returns. The text
  // is copied out before VariantClear frees the string.
  std::string Text(int (*get)(const char*, int, VARIANT*), const char* id, int type) {
    VARIANT v;
    VariantInit(&v);
    EXPECT_EQ(get(id, type, &v), 0);
    std::string text = BstrText(v);
    VariantClear(&v);
    return text;
  }
  // The expression stands in single quotes on a shell command line, so it must itself use double
  // quotes only. Callers match by local-name() because the written file has a default namespace,
  // which a plain element name would not match. Errors are discarded, so a failed query reads as
  // an empty text.
  std::string Xpath(const std::string& expression) {
    std::string out = RunCommand("xmllint --xpath '" + expression + "' " + KvxInfo() + " 2>/dev/null", false);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
};

// Visible starts at -1, so a call that does not set it can be told from both 0 and 1.
struct Flavor {
  int code = 0;
  std::string id, name;
  int visible = -1;
  uint32_t mb = 0;
};

// The VARIANTs go in uninitialised and are read and cleared whatever the code is, so the export
// has to set them on failure as well. The test with an index past the end depends on that.
Flavor GetFlavor(const char* product, int index) {
  Flavor f;
  VARIANT id, name, description;
  f.code = _KVXProdInfo_GetFlavorInfo(product, index, &id, &f.visible, &name, &description, &f.mb);
  f.id = BstrText(id);
  f.name = BstrText(name);
  VariantClear(&id);
  VariantClear(&name);
  VariantClear(&description);
  return f;
}

}  // namespace

TEST_F(CatalogueTest, EmptyDirectoryAndMissingKey) {
  std::filesystem::create_directories(dir_ / "manifests/sub");
  AddManifest("sub/m.xml", ManifestXml("P1"));  // subdirectories are not read
  ScopedDebugLog log;
  ASSERT_EQ(Open(), 0);
  // Before the list is opened a count is refused with -31, while a close is accepted and does
  // nothing.
  EXPECT_EQ(_KVXProdInfoList_GetCount(), -31);
  EXPECT_EQ(_KVXProdInfoList_Close(), 0);  // not open: nothing happens
  EXPECT_EQ(_KVXProdInfoList_Open(), 0);
  // A second open without a close between is refused, and the list already open stays usable.
  EXPECT_EQ(_KVXProdInfoList_Open(), -31);
  EXPECT_EQ(_KVXProdInfoList_GetCount(), 0);
  EXPECT_NE(log.Content().find("Done loading manifests. Skipped (0) + Loaded (0) = Total (0)"), std::string::npos);
  EXPECT_EQ(_KVXProdInfoList_Close(), 0);
  EXPECT_NE(log.Content().find("Done loading product deployment info."), std::string::npos);

  // No Manifests key at all: the open still succeeds with an empty catalogue, and only the debug
  // log tells of the failed key.
  WriteFile(dir_ / "registry.reg", "Windows Registry Editor Version 5.00\r\n");
  EXPECT_EQ(_KVXProdInfoList_Open(), 0);
  EXPECT_EQ(_KVXProdInfoList_GetCount(), 0);
  EXPECT_NE(log.Content().find("RegOpenKeyEx"), std::string::npos);
  EXPECT_EQ(_KVXProdInfoList_Close(), 0);

  // The key is there but its path is empty. Unlike a missing key, this fails the open, with -32.
  SetManifestDirectory("");
  EXPECT_EQ(_KVXProdInfoList_Open(), -32);
  EXPECT_NE(log.Content().find("Could not get KVX manifests directory. RegQueryValueEx returned empty string."),
            std::string::npos);
}

// Six files, of which a.xml and c.xml load. The others are skipped one by one with a warning, and
// the open itself succeeds, so one bad manifest does not cost the user the rest of the catalogue.
TEST_F(CatalogueTest, SkipsBadManifestsAndAnswersQueries) {
  AddManifest("a.xml", ManifestXml("P1", {{"<partVersion>1.2.3</partVersion>", "<partVersion>7.8.9</partVersion>"}}));
  // Not XML at all.
  AddManifest("b.txt", "just text");
  AddManifest("c.xml", ManifestXml("P2", {{"productDefinition pdfVersion=\"1.0\"",
                                           "productDefinition pdfVersion=\"1.0\" disableDeployment=\"true\""}}));
  AddManifest("d.xml", ManifestXml("p1"));  // the id of a.xml in other letter case
  // The fixture already has a second flavor "Core", so this change leaves the manifest with two
  // flavors of the same id.
  AddManifest("e.xml", ManifestXml("P3", {{"<flavorInfo id=\"Full\">", "<flavorInfo id=\"Core\">"}}));
  AddManifest("f.xml", ManifestXml("P4", {{"productID=\"P4\"", "productID=\"\""}}));
  // The sources are in the other order than the manifests, and P2 is written in lower case. The
  // catalogue still has P1 at 0 and P2 at 1: the manifests set the order, and ids match without
  // regard to case.
  WriteFile(KvxInfo(),
            "<?xml version=\"1.0\"?><KVXInfo><manifest productID=\"p2\"><distribution GUID=\"{G}\" "
            "version=\"1.0\" language=\"1033\" volume=\"2\"><distLocation>D:\\</distLocation><distTitle>T, "
            "Disk 2</distTitle><productPath>Products\\P2\\</productPath><missingPart>{P2-EXTRA}</"
            "missingPart></distribution></manifest><manifest productID=\"P1\"><distribution GUID=\"{G}\" "
            "version=\"1.0\" language=\"1033\" volume=\"1\"><distLocation>C:\\</distLocation><distTitle>"
            "Disc</distTitle><productPath>P1</productPath></distribution></manifest></KVXInfo>");
  ScopedDebugLog log;
  ASSERT_EQ(Open(), 0);
  ASSERT_EQ(_KVXProdInfoList_Open(), 0);
  ASSERT_EQ(_KVXProdInfoList_GetCount(), 2);
  const std::vector<std::string> userLog = ExportedUserLog();
  EXPECT_TRUE(Contains(userLog, "*** WARNING ***"));
  // The user log names each skipped file by its full path, while the exact reason goes to the
  // debug log.
  for (const char* bad : {"b.txt", "d.xml", "e.xml", "f.xml"})
    EXPECT_TRUE(Contains(userLog, std::string("occurred while loading file: ") + dir_.Win("manifests") + "\\" + bad))
        << bad;
  EXPECT_NE(log.Content().find("Product id 'p1' is empty or used by another manifest."), std::string::npos);
  EXPECT_NE(log.Content().find("Product id '' is empty or used by another manifest."), std::string::npos);
  EXPECT_NE(log.Content().find("Skipped (4) + Loaded (2) = Total (6)"), std::string::npos);

  VARIANT id;
  EXPECT_EQ(_KVXProdInfoList_GetItemId(1, &id), 0);
  EXPECT_EQ(BstrText(id), "P2");
  VariantClear(&id);
  // Both ends of the range are checked: with two products, -1 and 2 are refused with -30. The
  // output is set to empty on failure, so there is nothing to free.
  EXPECT_EQ(_KVXProdInfoList_GetItemId(-1, &id), -30);
  EXPECT_EQ(id.vt, VT_EMPTY);
  EXPECT_EQ(_KVXProdInfoList_GetItemId(2, &id), -30);
  EXPECT_NE(log.Content().find("Index value 2 is too high. The list size is 2."), std::string::npos);
  EXPECT_NE(log.Content().find("Index value -1 is less than 0"), std::string::npos);
  EXPECT_EQ(_KVXProdInfo_GetFlavorCount("nope"), -30);
  EXPECT_NE(log.Content().find("product id 'nope' does not exist!"), std::string::npos);

  VARIANT name, description, location, text;
  int type = 0;
  // Asked for as "p2", found as P2. The location and the text come from KVXInfo.xml, the name and
  // the description from the manifest.
  ASSERT_EQ(_KVXProdInfo_GetInfo("p2", &name, &description, &location, &text, &type), 0);
  EXPECT_EQ(BstrText(name), "P2 Name");
  EXPECT_EQ(BstrText(description), "P2 Description");
  EXPECT_EQ(BstrText(location), "D:\\");
  EXPECT_EQ(BstrText(text), "T, Disk 2");
  EXPECT_EQ(type, 1);
  for (VARIANT* v : {&name, &description, &location, &text}) VariantClear(v);

  // Type 1 gives the upgrade code, 2 the part version that was changed to 7.8.9 above, and 3 the
  // extra flavor entries, each led by its flavor id in braces. An unknown type such as 4 is no
  // error: it returns 0 and an empty value.
  EXPECT_EQ(Text(_KVXProdInfo_GetOtherInfo, "P1", 1), "{P1-UPGRADE}");
  EXPECT_EQ(Text(_KVXProdInfo_GetOtherInfo, "P1", 2), "7.8.9");
  EXPECT_EQ(Text(_KVXProdInfo_GetOtherInfo, "P1", 3), "{Full}x=1");
  VARIANT other;
  EXPECT_EQ(_KVXProdInfo_GetOtherInfo("P1", 4, &other), 0);
  EXPECT_EQ(other.vt, VT_EMPTY);

  EXPECT_EQ(_KVXProdInfo_GetFlavorCount("P1"), 2);
  Flavor full = GetFlavor("P1", 0);
  EXPECT_EQ(full.code, 0);
  EXPECT_EQ(full.id, "Full");
  EXPECT_EQ(full.name, "Full Flavor");
  EXPECT_EQ(full.visible, 1);
  // The size is given in whole MiB and the odd byte does not raise it to 4.
  EXPECT_EQ(full.mb, 3u);  // 3 MiB + 1 byte
  // P2: deployment disabled hides both; the missing part alone would hide Full.
  EXPECT_EQ(GetFlavor("P2", 0).visible, 0);
  EXPECT_NE(log.Content().find("WARNING! Flavor Full Flavor will not be visible in product P2 Name because the "
                               "product has disabled deployment!"),
            std::string::npos);
  // A flavor index past the end gives -40, whereas a product index out of range gave -30.
  EXPECT_EQ(GetFlavor("P1", 2).code, -40);
  EXPECT_NE(log.Content().find("Invalid index 2 passed to flavor list (list size is 2)"), std::string::npos);
  // Every output may be left out.
  EXPECT_EQ(_KVXProdInfo_GetFlavorInfo("P1", 1, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
}

TEST_F(CatalogueTest, AnAbortEndsTheLoad) {
  AddManifest("a.xml", ManifestXml("P1"));
  ASSERT_EQ(Open(), 0);
  KVX::ProductInfoList& list = KVX::GetInstance().productInfoList;
  // The request is a process-wide flag. It stays set until ClearAbort, so it must be cleared
  // before anything else loads.
  VornToolbox::RequestAbort();
  // The load stops with -100 and the catalogue stays empty, although a good manifest was waiting.
  EXPECT_EQ(Guarded([&] { list.Load(); }), -100);
  VornToolbox::ClearAbort();
  EXPECT_EQ(list.GetCount(), 0);
  list.Load();  // loaded already: nothing until the next Open
  EXPECT_EQ(list.GetCount(), 0);
  DrainUserLog();
}

TEST_F(CatalogueTest, FlavorsMissingAPartAreHidden) {
  AddManifest("a.xml", ManifestXml("P1"));
  // The missing part is written in lower case and still matches the one in the manifest. Only
  // "Full" contains it, so "Core" stays visible.
  WriteFile(KvxInfo(),
            "<KVXInfo><manifest productID=\"P1\"><distribution GUID=\"{G}\" version=\"1.0\" "
            "language=\"1033\" volume=\"1\"><distLocation>D:\\</distLocation><distTitle>T</distTitle>"
            "<productPath>P1</productPath><missingPart>{p1-extra}</missingPart></distribution></manifest>"
            "</KVXInfo>");
  ScopedDebugLog log;
  ASSERT_EQ(Open(), 0);
  ASSERT_EQ(_KVXProdInfoList_Open(), 0);
  EXPECT_EQ(GetFlavor("P1", 0).visible, 0);
  EXPECT_EQ(GetFlavor("P1", 1).visible, 1);
  EXPECT_NE(log.Content().find("WARNING! Flavor Full Flavor will not be visible in product P1 Name because the "
                               "source distribution does not have all of the parts!"),
            std::string::npos);
}

TEST_F(CatalogueTest, RefusesAForeignKvxInfo) {
  AddManifest("a.xml", ManifestXml("P1"));
  WriteFile(KvxInfo(), "<Other/>");
  ScopedDebugLog log;
  ASSERT_EQ(Open(), 0);
  // A wrong manifest is skipped, but a wrong KVXInfo.xml fails the whole open, because the source
  // of every product is read from it.
  EXPECT_EQ(_KVXProdInfoList_Open(), -33);
  EXPECT_TRUE(Contains(ExportedUserLog(), "KVXInfo.xml file is not valid. Path: \"" + DataDir()));
  EXPECT_NE(log.Content().find("Root item name 'Other'; Expected name: 'KVXInfo'."), std::string::npos);
}

TEST_F(CatalogueTest, ReopeningKeepsProductsThatAListHolds) {
  AddManifest("a.xml", ManifestXml("P1"));
  ScopedDebugLog log;
  ASSERT_EQ(Open(), 0);
  ASSERT_EQ(_KVXProdInfoList_Open(), 0);
  KVX::ProductInfoList& list = KVX::GetInstance().productInfoList;
  // Without a source of its own the product comes from the installed system,
  // which has none: it is skipped.
  EXPECT_EQ(list.GetCount(), 0);
  EXPECT_TRUE(Contains(ExportedUserLog(), "No information about the source distribution exists on the system."));

  WriteFile(KvxInfo(),
            "<KVXInfo><manifest productID=\"P1\"><distribution GUID=\"{G}\" version=\"1.0\" "
            "language=\"1033\" volume=\"1\"><distLocation>D:\\</distLocation><distTitle>T</distTitle>"
            "<productPath>P1</productPath></distribution></manifest></KVXInfo>");
  // The sources are read only while the list loads, so the new file counts only after a close and
  // an open.
  ASSERT_EQ(_KVXProdInfoList_Close(), 0);
  ASSERT_EQ(_KVXProdInfoList_Open(), 0);
  ASSERT_EQ(list.GetCount(), 1);
  // Kept as a bare pointer, to show below that the same object survives the reopening.
  const KVX::ProductInfo* held = list.GetAt(0);
  ASSERT_EQ(_KVXDistBuildList_Open(), 0);
  // From here on the build list refers to a product of the catalogue. Reloading would destroy that
  // object under it, so the next open has to keep the loaded products.
  ASSERT_EQ(_KVXDistBuildList_AddProduct("P1", "Full"), 0);
  ASSERT_EQ(_KVXProdInfoList_Close(), 0);
  // A real reload would find this manifest. The count of 1 and the unchanged pointer together show
  // that none took place.
  AddManifest("b.xml", ManifestXml("P2"));
  EXPECT_EQ(_KVXProdInfoList_Open(), 0);
  EXPECT_EQ(_KVXProdInfoList_GetCount(), 1);
  EXPECT_EQ(list.GetAt(0), held);
  EXPECT_NE(log.Content().find(
                "WARNING! Product catalogue kept as loaded because the distribution build list holds its products."),
            std::string::npos);
}

TEST_F(CatalogueTest, TheNextCloseSeesANewDistributionPath) {
  // P2 needs P1's child part, which only P1's flavor Full holds.
  AddManifest("a.xml", ManifestXml("P1"));
  AddManifest("b.xml", ManifestXml("P2", {{"<mediaCost>1000</mediaCost>",
                                           "<mediaCost>1000</mediaCost><dependencies><partDependency>"
                                           "<dependencyKey>K</dependencyKey><feature>Main</feature>"
                                           "<upgradeCode>{P1-UPGRADE2}</upgradeCode></partDependency>"
                                           "</dependencies>"}}));
  std::string info = "<KVXInfo>";
  for (const char* id : {"P1", "P2"})
    info += std::string("<manifest productID=\"") + id +
            "\"><distribution GUID=\"{G}\" version=\"1.0\" language=\"1033\" volume=\"1\"><distLocation>Z:\\old\\"
            "</distLocation><distTitle>T</distTitle><productPath>" +
            id + "</productPath></distribution></manifest>";
  WriteFile(KvxInfo(), info + "</KVXInfo>");
  WriteDistribution(dir_ / "partial", "{G2}", "2.0", "1033", "1", ProductParts("P1", false));
  ASSERT_EQ(Open(), 0);
  ASSERT_EQ(_KVXProdInfoList_Open(), 0);
  auto close = [] {
    EXPECT_EQ(_KVXDistBuildList_Open(), 0);
    EXPECT_EQ(_KVXDistBuildList_AddProduct("P2", "Full"), 0);
    return _KVXDistBuildList_Close();
  };
  ASSERT_EQ(close(), 0);
  EXPECT_EQ(KVX::GetInstance().distributionBuildList.GetCount(), 2);
  // The new source lacks the child part: Full can no longer serve.
  ASSERT_EQ(_KVXProdInfo_SetDistributionPath("P1", (dir_ / "partial").c_str()), 0);
  EXPECT_EQ(close(), -40);
  DrainUserLog();
}

TEST_F(CatalogueTest, SetDistributionPathRecordsTheSourceInKvxInfo) {
  AddManifest("a.xml", ManifestXml("P1"));
  AddManifest("b.xml", ManifestXml("P2"));
  WriteFile(KvxInfo(),
            "<KVXInfo><manifest productID=\"P1\"><distribution GUID=\"{G}\" version=\"1.0\" language=\"1033\" "
            "volume=\"1\"><distLocation>Z:\\old\\</distLocation><distTitle>T</distTitle><productPath>P1</productPath>"
            "</distribution></manifest><manifest productID=\"P2\"><distribution GUID=\"{G}\" version=\"1.0\" "
            "language=\"1033\" volume=\"1\"><distLocation>Z:\\old\\</distLocation><distTitle>T</distTitle>"
            "<productPath>P2</productPath></distribution></manifest></KVXInfo>");
  // Three sources to choose from: "partial" lacks the extra part of P1, "full" has all of its
  // parts, and "other" has only parts of P9.
  WriteDistribution(dir_ / "partial", "{G2}", "2.0", "1033", "1", ProductParts("P1", false));
  WriteDistribution(dir_ / "full", "{G3}", "3.0", "1033,1031", "1", ProductParts("P1"));
  WriteDistribution(dir_ / "other", "{G4}", "3.0", "1033", "1", ProductParts("P9"));
  ASSERT_EQ(Open(), 0);
  ASSERT_EQ(_KVXProdInfoList_Open(), 0);
  ASSERT_EQ(_KVXProdInfoList_GetCount(), 2);
  // The catalogue is in memory by now, so the product can still be found, and the export has to
  // create the file from nothing.
  std::filesystem::remove(KvxInfo());

  // A new file: UTF-16 with a byte-order mark, the root's attributes in order.
  ASSERT_EQ(_KVXProdInfo_SetDistributionPath("p1", (dir_ / "partial").c_str()), 0);
  std::string text = Utf16File(KvxInfo());
  EXPECT_NE(text.find("<KVXInfo kvxVersion=\"1.2\" schemaVersion=\"1.0.0.1\" xmlns=\"ZqDeployment\" "
                      "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                      "xsi:schemaLocation=\"ZqDeployment KVXInfo.xsd\">"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("<missingPart>{P1-EXTRA}</missingPart>"), std::string::npos) << text;
  // The change also applies to the loaded catalogue at once: "Full" needs the missing part and is
  // hidden without a reopen.
  EXPECT_EQ(GetFlavor("P1", 0).visible, 0);

  ASSERT_EQ(_KVXProdInfo_SetDistributionPath("P1", dir_.Win("full").c_str()), 0);
  // The new source replaces the old entry of P1 and is not added beside it. The entry of P2 went
  // with the deleted file, so one manifest is left. With nothing missing any more, the missingPart
  // element is gone and "Full" is visible again.
  EXPECT_EQ(Xpath("count(//*[local-name()=\"manifest\"])"), "1");
  EXPECT_EQ(Xpath("count(//*[local-name()=\"distribution\"])"), "1");
  EXPECT_EQ(Xpath("count(//*[local-name()=\"missingPart\"])"), "0");
  EXPECT_EQ(Xpath("string(//*[local-name()=\"distribution\"]/@GUID)"), "{G3}");
  EXPECT_EQ(GetFlavor("P1", 0).visible, 1);

  // Failures leave the file as it was.
  const std::string before = ReadFile(KvxInfo());
  // P2 now has a cache location, and such a product cannot be pointed elsewhere. The code shows
  // that this is the reason: a distribution without the product's parts would give -33, as in the
  // check after it.
  KVX::GetInstance().productInfoList.GetProduct("P2")->cacheLocation.SetProductPath(dir_.Win("data").c_str());
  EXPECT_EQ(_KVXProdInfo_SetDistributionPath("P2", dir_.Win("full").c_str()), -30);
  EXPECT_EQ(_KVXProdInfo_SetDistributionPath("P1", dir_.Win("other").c_str()), -33);
  // The path must be absolute.
  EXPECT_EQ(_KVXProdInfo_SetDistributionPath("P1", "relative"), -30);
  EXPECT_EQ(_KVXProdInfo_SetDistributionPath("P9", dir_.Win("full").c_str()), -30);
  EXPECT_EQ(ReadFile(KvxInfo()), before);

  // A file that cannot be read is not replaced, and the product keeps its source.
  WriteFile(KvxInfo(), "<broken");
  // The partial distribution is chosen on purpose. Had the change been taken over in memory in
  // spite of the failure, "Full" would now be hidden, so the visible flavor below proves that the
  // old source is kept.
  EXPECT_NE(_KVXProdInfo_SetDistributionPath("P1", dir_.Win("partial").c_str()), 0);
  EXPECT_EQ(ReadFile(KvxInfo()), "<broken");
  EXPECT_EQ(GetFlavor("P1", 0).visible, 1);
  // Nor is a file of another kind.
  WriteFile(KvxInfo(), "<Other/>");
  // This file can be parsed but has a foreign root, so the code is -33, as when the catalogue is
  // opened with such a file.
  EXPECT_EQ(_KVXProdInfo_SetDistributionPath("P1", dir_.Win("partial").c_str()), -33);
  EXPECT_EQ(ReadFile(KvxInfo()), "<Other/>");
  // Puts back the saved bytes, because the new instance below must find the entry of the last
  // successful change.
  WriteFile(KvxInfo(), before);

  // A new instance reads it back.
  ASSERT_EQ(_KVXCommon_Close(), 0);
  ASSERT_EQ(Open(), 0);
  ASSERT_EQ(_KVXProdInfoList_Open(), 0);
  VARIANT name, description, location, title;
  ASSERT_EQ(_KVXProdInfo_GetInfo("P1", &name, &description, &location, &title, nullptr), 0);
  // The path was passed without a final backslash and is read back with one.
  EXPECT_EQ(BstrText(location), dir_.Win("full") + "\\");
  EXPECT_EQ(BstrText(title), "(Distribution Title Unavailable)");
  for (VARIANT* v : {&name, &description, &location, &title}) VariantClear(v);
}
