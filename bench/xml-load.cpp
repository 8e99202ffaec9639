// Loading and reading product manifests: 1,000 files of about 20 KB loaded
// through XmlReader/XmlFile and read through XmlFileItem as the manifest
// reader does, against `xmllint --noout` parsing the same files.
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "platform/Files.h"
#include "toolbox/Errors.h"
#include "toolbox/XmlFile.h"

using namespace VornToolbox;
namespace fs = std::filesystem;

namespace {

// Writes a set of generated manifests, then in each round times parsing and walking them through
// the toolbox, followed by one xmllint process over the same files. Manifest and ReadManifest form
// a pair: the element names and nesting that one writes are those the other asks for, so they must
// change together. A failure on either side sets status and ends the rounds, and main still
// removes the files before it returns that status.
constexpr int FileCount = 1000;
constexpr int Rounds = 5;

// The number n changes only the product ID and the product names, so the files are almost equal in
// size.
std::string Manifest(int n) {
  std::string s =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      "<!-- Deployment manifest -->\n"
      "<manifest xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
      "xsi:schemaLocation=\"ZqDeployment manifest.xsd\" schemaVersion=\"1.0.0.0\" "
      "vornBuilderVersion=\"2.1.0.17\" productID=\"Product" +
      std::to_string(n) + "\">\n  <productDefinition pdfVersion=\"1.2\">\n";
  for (int l : {1031, 1033, 1036, 1041}) {
    // C3 A9 is the UTF-8 form of an accented e, matching the declared encoding, so the names
    // include a character beyond ASCII. The escape ends at the "<", which is no hex digit.
    s += "    <name langid=\"" + std::to_string(l) + "\">Product " + std::to_string(n) + " Caf\xc3\xa9</name>\n";
    s += "    <description langid=\"" + std::to_string(l) + "\">A product that is deployed with its parts, " +
         "flavors and baseline providers.</description>\n";
  }
  s += "    <parts>\n";
  for (int p = 0; p < 24; ++p) {
    // Only part 0 is the core part; the other 23 are child parts. The explicit std::string is
    // needed because two character pointers cannot be added.
    s += std::string("      <") + (p == 0 ? "corePart" : "childPart") + " MSIName=\"Part" + std::to_string(p) +
         ".msi\" platform=\"Win32Exclusive\">\n";
    s += "        <inputRoot type=\"relative\">bin\\part" + std::to_string(p) + "</inputRoot>\n";
    s += "        <outputRoot>p" + std::to_string(p) + "</outputRoot>\n";
    s += "        <langFile type=\"Xfm\" langid=\"1033\">en" + std::to_string(p) + ".mst</langFile>\n";
    s += "        <file>data\\file" + std::to_string(p) + ".cab</file>\n";
    s += "      </" + std::string(p == 0 ? "corePart" : "childPart") + ">\n";
  }
  s += "    </parts>\n";
  for (int f = 0; f < 6; ++f) {
    s += "    <flavor id=\"Flavor" + std::to_string(f) + "\">\n      <name langid=\"1033\">Flavor " +
         std::to_string(f) + "</name>\n      <visibleForDeployment>true</visibleForDeployment>\n";
    // Each flavor selects the first six of the 24 parts.
    for (int p = 0; p < 6; ++p)
      s += "      <partSelection MSIName=\"Part" + std::to_string(p) + ".msi\" featureState=\"Local\"/>\n";
    s += "    </flavor>\n";
  }
  s += "  </productDefinition>\n  <parts>\n";
  for (int p = 0; p < 24; ++p) {
    s += "    <part MSIName=\"Part" + std::to_string(p) + ".msi\">\n";
    // The twelve-digit base keeps the last group of the GUID at full length without padding: p = 5
    // gives 100000000005.
    s += "      <upgradeCode>{12345678-1234-1234-1234-" + std::to_string(100000000000 + p) + "}</upgradeCode>\n";
    s += "      <partVersion>1.2." + std::to_string(p) + ".0</partVersion>\n";
    s += "      <mediaCost>" + std::to_string(1048576 * (p + 1)) + "</mediaCost>\n";
    s += "      <dependency upgradeCode=\"{87654321-4321-4321-4321-" + std::to_string(200000000000 + p) +
         "}\" minVersion=\"1.0.0.0\" maxVersion=\"2.0.0.0\"/>\n";
    s += "    </part>\n";
  }
  s += "  </parts>\n";
  for (int f = 0; f < 6; ++f)
    s += "  <flavor id=\"Flavor" + std::to_string(f) + "\"><mediaCost>" + std::to_string(5000000 + f) +
         "</mediaCost></flavor>\n";
  s += "</manifest>\n";
  return s;
}

// Reads what the manifest reader reads; returns a checksum of the values.
uint64_t ReadManifest(XmlFile& doc) {
  uint64_t sum = 0;
  std::string text;
  XmlFileItem& root = doc.rootItem;
  root.GetAttribute("schemaVersion", text);
  root.HasAttribute("vornBuilderVersion", text);
  root.GetAttribute("productID", text);
  // The buffer is reused by each read, so this adds the length of productID alone: 8 for
  // "Product7".
  sum += text.size();

  XmlFileItem definition;
  root.GetItem("productDefinition", definition);
  definition.HasAttribute("pdfVersion", text);
  std::vector<XmlFileItem> items;
  for (const char* map : {"name", "description"}) {
    // The numbers are the least and greatest count of items; -1 stands where no upper bound is
    // wanted, as the 23 childPart items below show.
    definition.GetItems(map, items, 1, -1);
    for (XmlFileItem& item : items) {
      item.GetAttribute("langid", text);
      item.GetValue(text);
      sum += text.size();
    }
  }
  XmlFileItem parts;
  definition.GetItem("parts", parts);
  std::vector<XmlFileItem> partItems, children;
  for (const char* kind : {"corePart", "childPart"}) {
    parts.GetItems(kind, partItems, 0, -1);
    for (XmlFileItem& part : partItems) {
      part.GetAttribute("MSIName", text);
      part.HasAttribute("platform", text);
      XmlFileItem input;
      part.GetItem("inputRoot", input);
      input.GetAttribute("type", text);
      input.GetValue(text);
      part.GetItemValue("outputRoot", text);
      part.GetItems("langFile", children, 0, -1);
      for (XmlFileItem& c : children) {
        c.GetAttribute("type", text);
        c.GetAttribute("langid", text);
        c.GetValue(text);
      }
      part.GetItems("file", children, 0, -1);
      for (XmlFileItem& c : children) c.GetValue(text);
      // At this point text holds the last file value, so "data\file7.cab" adds 14; the attributes
      // and roots read before it are fetched but not summed.
      sum += text.size();
    }
  }
  definition.GetItems("flavor", items, 0, -1);
  for (XmlFileItem& flavor : items) {
    flavor.GetAttribute("id", text);
    flavor.GetItems("name", children, 1, -1);
    for (XmlFileItem& c : children) c.GetValue(text);
    bool visible = false;
    flavor.GetItemValue("visibleForDeployment", visible);
    flavor.GetItems("partSelection", children, 0, -1);
    for (XmlFileItem& c : children) {
      c.GetAttribute("MSIName", text);
      c.HasAttribute("featureState", text);
    }
    // A bool adds 0 or 1, so the six visible flavors add 6 for each manifest.
    sum += visible;
  }

  // Elements named parts occur at two levels: those under the definition hold corePart and
  // childPart, these under the root hold part elements with versions and costs.
  XmlFileItem manifestParts;
  root.GetItem("parts", manifestParts);
  manifestParts.GetItems("part", items, 0, -1);
  for (XmlFileItem& part : items) {
    part.GetAttribute("MSIName", text);
    part.GetItemValue("upgradeCode", text);
    part.GetItemValue("partVersion", text);
    uint64_t cost = 0;
    part.GetItemValue("mediaCost", cost);
    // The part costs of one manifest add up to 314,572,800, so the total over all files and rounds
    // passes 32 bits and needs the 64-bit sum.
    sum += cost;
    part.GetItems("dependency", children, 0, -1);
    for (XmlFileItem& c : children) {
      c.GetAttribute("upgradeCode", text);
      c.GetAttribute("minVersion", text);
      c.GetAttribute("maxVersion", text);
    }
  }
  root.GetItems("flavor", items, 0, -1);
  for (XmlFileItem& flavor : items) {
    uint64_t cost = 0;
    flavor.GetAttribute("id", text);
    flavor.GetItemValue("mediaCost", cost);
    sum += cost;
  }
  return sum;
}

}  // namespace

int main() {
  // The process ID keeps the folders of simultaneous runs apart.
  fs::path dir = fs::temp_directory_path() / ("kvx-bench-xml-" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::vector<std::string> hostPaths, windowsPaths;
  size_t bytes = 0;
  for (int i = 0; i < FileCount; ++i) {
    std::string text = Manifest(i);
    bytes += text.size();
    fs::path p = dir / ("manifest" + std::to_string(i) + ".xml");
    std::ofstream(p, std::ios::binary) << text;
    hostPaths.push_back(p.string());
    windowsPaths.push_back(Win::HostToWindows(p.string()));
  }
  // All files go into a single command line, so the tool pays for starting a process once a round
  // and not once a file.
  std::string command = "xmllint --noout";
  for (const std::string& p : hostPaths) command += " '" + p + "'";

  double ours = 1e9, tool = 1e9;
  uint64_t checksum = 0;
  int status = 0;
  for (int round = 0; round < Rounds && status == 0; ++round) {
    auto start = std::chrono::steady_clock::now();
    try {
      // One reader serves the whole round while each file gets a new XmlFile; building and
      // destroying these documents is part of the measured time.
      XmlReader reader;
      for (const std::string& path : windowsPaths) {
        XmlFile doc(1252);
        reader.Load(doc, path.c_str());
        checksum += ReadManifest(doc);
      }
    } catch (...) {
      HandleException();
      std::fprintf(stderr, "xml-load: reading the manifests failed\n");
      status = 1;
      // Leaves the loop before the tool runs; the cleanup below still takes place.
      break;
    }
    ours = std::min(ours, Bench::Seconds(start));

    start = std::chrono::steady_clock::now();
    int rc = std::system(command.c_str());
    tool = std::min(tool, Bench::Seconds(start));
    // A return of -1 means that no child was started. Otherwise the value is a wait status, whose
    // exit code has meaning only after WIFEXITED has confirmed a normal exit.
    if (rc == -1 || !WIFEXITED(rc) || WEXITSTATUS(rc) != 0) {
      std::fprintf(stderr, "xml-load: xmllint failed (is libxml2-utils installed?)\n");
      status = 1;
    }
  }
  fs::remove_all(dir);
  if (status != 0) return status;

  double mb = static_cast<double>(bytes) / (1024 * 1024);
  // The checksum grew in every round, so dividing by Rounds gives the figure of one round, which
  // stays the same if the number of rounds changes.
  std::printf("files: %d, %.1f KB each (checksum %llu)\n", FileCount, static_cast<double>(bytes) / FileCount / 1024,
              static_cast<unsigned long long>(checksum / Rounds));
  std::printf("XmlFile/XmlFileItem: %.3f s (%.1f MB/s)\n", ours, mb / ours);
  std::printf("xmllint --noout:     %.3f s (%.1f MB/s)\n", tool, mb / tool);
  // Above 1 means the toolbox is faster than xmllint, although it also reads the values out.
  std::printf("ratio: %.2f\n", tool / ours);
  return 0;
}
