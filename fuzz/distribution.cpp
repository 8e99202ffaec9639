// Source distributions on disk: the input is split at lines "----" into
// zqdist.id, the distribution's setup.ini and a zqsuite.xml (in a folder
// whose subfolder "v" holds the same two ini files). What the readers accept
// must stay inside the distribution.
#include <filesystem>
#include <string>
#include <vector>

#include "deffile/ProductInfo.h"
#include "deffile/SafePaths.h"
#include "fuzz/FuzzSupport.h"
#include "toolbox/Errors.h"
#include "toolbox/XmlFile.h"

namespace {

// Always gives three pieces: those the input has no text for stay empty, and the third takes all
// that is left, later separator lines included. "a\n----\nb" gives "a", "b" and "".
std::vector<std::string> Split(const std::string& text) {
  std::vector<std::string> pieces(3);
  size_t start = 0;
  for (size_t i = 0; i < 3; ++i) {
    const size_t end = i < 2 ? text.find("\n----\n", start) : std::string::npos;
    pieces[i] = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (end == std::string::npos) break;
    // The separator is six characters with both its newlines. As its last newline is used up,
    // "a\n----\n----\nb" splits once, into "a" and "----\nb".
    start = end + 6;
  }
  return pieces;
}

void Put(const std::string& name, const std::string& text) {
  KvxFuzz::WriteInput(name, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// Both parts carry fixed file names and codes, so what the readers accept depends on the input
// alone.
void MakeProduct(KVX::ProductInfo& product) {
  KVX::Part core, child;
  core.isCore = true;
  core.MSIName.Assign("core.msi", VornToolbox::StrictPath::KindFile);
  core.inputRoot.Assign("bin", VornToolbox::StrictPath::KindDirectory);
  core.productCode = "{C}";
  child.MSIName.Assign("extra.msi", VornToolbox::StrictPath::KindFile);
  child.productCode = "{E}";
  product.parts.Add(core);
  product.parts.Add(child);
  product.SetName("P", 1033);
}

// Called for each distribution found, before its product is loaded.
void Check(const KVX::DistributionSourceInfo& d) {
  if (d.volume < 1 || d.volume > 255) KvxFuzz::Fault("a distribution volume outside 1-255");
  if (d.GUID.empty() || !d.version.IsSet()) KvxFuzz::Fault("a distribution without GUID or version");
  if (!KVX::IsContainedPath(d.iniFile)) KvxFuzz::Fault("an ini file outside the distribution");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The comma expression makes this a static initializer, so the XML library is started once per
  // process and not for each input.
  static const bool running = (VornToolbox::InitializeXml(), true);
  (void)running;
  // Has to come before the first Put, which writes into these folders.
  static const bool folders = [] {
    std::filesystem::create_directories(KvxFuzz::ScratchDir() + "/d");
    std::filesystem::create_directories(KvxFuzz::ScratchDir() + "/s/v");
    return true;
  }();
  (void)folders;
  const std::vector<std::string> pieces = Split(std::string(reinterpret_cast<const char*>(data), size));
  // Both folders get the same two ini pieces, directly in "d" and one level down in "s". All five
  // files are written for every input, even from empty pieces.
  Put("d/zqdist.id", pieces[0]);
  Put("d/setup.ini", pieces[1]);
  Put("s/v/zqdist.id", pieces[0]);
  Put("s/v/setup.ini", pieces[1]);
  Put("s/zqsuite.xml", pieces[2]);
  const std::string root = KvxFuzz::Win(KvxFuzz::ScratchDir());
  KVX::ProductInfo product;
  MakeProduct(product);
  for (const char* folder : {"\\d", "\\s"}) {
    KvxFuzz::Guarded([&] {
      // A list for each folder, so nothing found under "d" is checked again under "s".
      std::vector<KVX::DistributionSourceInfo> found;
      KVX::DistributionSourceInfo::FindDistributions(found, (root + folder).c_str(), false);
      for (const KVX::DistributionSourceInfo& d : found) {
        Check(d);
        KVX::ProductSourceInfo source;
        // A distribution that does not load for this product is a fair answer; only an accepted
        // one has its path checked.
        if (!source.LoadFromDistribution(product, d)) continue;
        if (!KVX::IsContainedPath(source.productPath)) KvxFuzz::Fault("a product path outside the distribution");
      }
    });
  }
  return 0;
}
