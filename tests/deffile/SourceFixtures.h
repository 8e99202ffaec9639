// Fixtures of the catalogue's inputs: product manifests and source
// distributions (zqdist.id and the distribution's ini file) on disk.
#pragma once

#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "deffile/ProductInfo.h"
#include "support/TestSupport.h"
#include "toolbox/XmlFile.h"

namespace KvxTest {

// A manifest of product `id` with a core part and one child part, and two
// flavors: "Full" (both parts, 3 MiB + 1 byte) and "Core" (the core part).
// Each pair then replaces the first occurrence of a piece of the text.
inline std::string ManifestXml(const std::string& id,
                               std::initializer_list<std::pair<std::string, std::string>> edits = {}) {
  std::string text = R"(<?xml version="1.0" encoding="UTF-8"?>
<manifest schemaVersion="1.0.0.0" productID="@ID@" vornBuilderVersion="5.1">
  <productDefinition pdfVersion="1.0">
    <name language="1033">@ID@ Name</name>
    <description language="1033">@ID@ Description</description>
    <parts>
      <corePart MSIName="core.msi"><inputRoot>bin</inputRoot><outputRoot>bin</outputRoot></corePart>
      <childPart MSIName="extra.msi"><inputRoot>bin</inputRoot><outputRoot>bin</outputRoot></childPart>
    </parts>
    <flavor id="Full">
      <name language="1033">Full Flavor</name>
      <description language="1033">Everything</description>
      <EULA>lic</EULA>
      <visibleForDeployment>true</visibleForDeployment>
      <partSelection MSIName="core.msi"/>
      <partSelection MSIName="extra.msi"/>
      <extraFlavorInfo>x=1</extraFlavorInfo>
    </flavor>
    <flavor id="Core">
      <name language="1033">Core Flavor</name>
      <description language="1033">Core only</description>
      <EULA>lic</EULA>
      <visibleForDeployment>true</visibleForDeployment>
      <partSelection MSIName="core.msi"/>
    </flavor>
  </productDefinition>
  <parts>
    <corePart MSIName="core.msi" productCode="{@ID@-CORE}">
      <upgradeCode>{@ID@-UPGRADE}</upgradeCode>
      <partVersion>1.2.3</partVersion>
      <mediaCost>1000</mediaCost>
    </corePart>
    <childPart MSIName="extra.msi" productCode="{@ID@-EXTRA}">
      <upgradeCode>{@ID@-UPGRADE2}</upgradeCode>
      <partVersion>1.2.4</partVersion>
      <mediaCost>2000</mediaCost>
    </childPart>
  </parts>
  <flavorInfo id="Full"><mediaCost>3145729</mediaCost></flavorInfo>
  <flavorInfo id="Core"><mediaCost>1048576</mediaCost></flavorInfo>
</manifest>
)";
  for (size_t at; (at = text.find("@ID@")) != std::string::npos;) text.replace(at, 4, id);
  for (const auto& [from, to] : edits) {
    const size_t at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), to);
  }
  return text;
}

// Loads manifest text into `product` through m.xml in `dir`.
inline void LoadManifestText(KVX::ProductInfo& product, const std::string& text, const TempDir& dir) {
  WriteFile(dir / "m.xml", text);
  VornToolbox::XmlReader reader;
  product.LoadManifest(reader, dir.Win("m.xml").c_str());
}
// The same through a scratch directory.
inline void LoadManifestText(KVX::ProductInfo& product, const std::string& text) {
  TempDir dir;
  LoadManifestText(product, text, dir);
}

struct DistPart {
  std::string section;
  std::string productCode;
  std::string path;
};

// A distribution root: zqdist.id (section Volume Id) and setup.ini with its
// Parts section. Empty values are left out.
inline void WriteDistribution(const std::string& hostDir, const std::string& guid, const std::string& version,
                              const std::string& languages, const std::string& volume,
                              const std::vector<DistPart>& parts, const std::string& idName = "zqdist.id",
                              const std::string& iniName = "setup.ini", const std::string& packageGuid = "{PKG}") {
  std::string id = "[Volume Id]\r\n";
  auto add = [&](const char* key, const std::string& value) {
    if (!value.empty()) id += std::string(key) + "=" + value + "\r\n";
  };
  add("DistPackageGUID", packageGuid);
  add("DistributionGUID", guid);
  add("DistributionVersion", version);
  add("DistributionLanguage", languages);
  add("Volume", volume);
  add("ExePath", "setup.exe");
  WriteFile(hostDir + "/" + idName, id);
  std::string ini = "[Parts]\r\n";
  for (const DistPart& part : parts) ini += part.section + "=1\r\n";
  for (const DistPart& part : parts) {
    ini += "[" + part.section + "]\r\n";
    if (!part.productCode.empty()) ini += "ProductCode=" + part.productCode + "\r\n";
    if (!part.path.empty()) ini += "Path=" + part.path + "\r\n";
  }
  WriteFile(hostDir + "/" + iniName, ini);
}

// The parts of ManifestXml(id) under Products\<id>\.
inline std::vector<DistPart> ProductParts(const std::string& id, bool withExtra = true) {
  std::vector<DistPart> parts = {{"Core" + id, "{" + id + "-CORE}", "Products\\" + id + "\\bin\\core.msi"}};
  if (withExtra) parts.push_back({"Extra" + id, "{" + id + "-EXTRA}", "Products\\" + id + "\\bin\\extra.msi"});
  return parts;
}

}  // namespace KvxTest
