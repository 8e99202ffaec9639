// Product manifests and KVXInfo.xml records: the manifest reader on the
// input; the `distribution` reader on its root with a fixed product. What
// they accept must hold what the catalogue relies on.
#include <string>

#include "deffile/DefFileInternal.h"
#include "deffile/ProductInfo.h"
#include "deffile/SafePaths.h"
#include "fuzz/FuzzSupport.h"
#include "toolbox/Errors.h"
#include "toolbox/XmlFile.h"

namespace {

// A product with a core part {C} and a child part {E}.
void MakeProduct(KVX::ProductInfo& product) {
  KVX::Part core, child;
  core.isCore = true;
  core.MSIName.Assign("core.msi", VornToolbox::StrictPath::KindFile);
  core.productCode = "{C}";
  child.MSIName.Assign("extra.msi", VornToolbox::StrictPath::KindFile);
  child.productCode = "{E}";
  product.parts.Add(core);
  product.parts.Add(child);
  product.SetName("P", 1033);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool running = (VornToolbox::InitializeXml(), true);
  (void)running;
  const std::string input = KvxFuzz::Win(KvxFuzz::WriteInput("input.xml", data, size));
  KvxFuzz::Guarded([&] {
    KVX::ProductInfo product;
    VornToolbox::XmlReader reader;
    product.LoadManifest(reader, input.c_str());
    if (product.parts.IsEmpty() || !product.parts[0].isCore) KvxFuzz::Fault("a manifest without its core part first");
    if (product.flavors.IsEmpty()) KvxFuzz::Fault("a manifest without flavors");
  });
  KvxFuzz::Guarded([&] {
    VornToolbox::XmlFile file(1252);
    file.Load(input.c_str());
    KVX::ProductInfo product;
    MakeProduct(product);
    KVX::ProductSourceInfo source;
    source.ReadFromXml(product, file.rootItem);
    if (source.volume < 1 || source.volume > 255) KvxFuzz::Fault("a source record with a volume outside 1-255");
    if (!KVX::IsContainedPath(source.productPath)) KvxFuzz::Fault("a product path that leaves the distribution");
    if (!source.location.IsAbsolute()) KvxFuzz::Fault("a distribution location that is not absolute");
    for (const std::string& code : source.missingParts)
      if (code != "{C}" && code != "{E}") KvxFuzz::Fault("a missing part that is no part's own code");
  });
  return 0;
}
