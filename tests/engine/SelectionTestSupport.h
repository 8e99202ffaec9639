// Products built in memory in the open instance's catalogue, for the
// selection lists, the dependency walk and the build list; a registry file
// of the test's own for the installed system.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/EngineTestSupport.h"
#include "engine/Instance.h"
#include "sysinfo/SysInfo.h"
#include "toolbox/ToolboxTestSupport.h"

namespace KvxTest {

class SelectionTest : public EngineTest {
 protected:
  SelectionTest() {
    SysInfo::ResetForTests();
    EXPECT_EQ(Open(), 0);
  }
  ~SelectionTest() override { SysInfo::ResetForTests(); }

  KVX::Instance& I() { return KVX::GetInstance(); }

  KVX::ProductInfo* AddProduct(const std::string& id, const std::string& name = "") {
    auto product = std::make_unique<KVX::ProductInfo>();
    product->productID = id;
    product->SetName((name.empty() ? id : name).c_str(), 9);
    product->source.SetLocation(("D:\\" + id).c_str());
    product->source.GUID = "{" + id + "}";
    product->source.version = "1.0";
    product->source.language = "1033";
    product->source.volume = 1;
    product->source.productPath.Assign(("p" + id).c_str(), VornToolbox::StrictPath::KindDirectory);
    return I().productInfoList.AddForTests(std::move(product));
  }

  // The product code of part msi: a GUID spelling the name (up to 6 letters).
  static std::string PC(const std::string& msi) {
    char hex[13];
    unsigned long long value = 0;
    for (unsigned char c : msi.substr(0, 6)) value = value << 8 | c;
    std::snprintf(hex, sizeof hex, "%012llX", value);
    return std::string("{00000000-0000-0000-0000-") + hex + "}";
  }

  // A part; the first of a product is its core part.
  KVX::Part* AddPart(KVX::ProductInfo* product, const std::string& msi, const std::string& upgradeCode,
                     const std::string& version = "1.0") {
    KVX::Part part;
    part.isCore = product->parts.IsEmpty();
    part.MSIName.Assign((msi + ".msi").c_str(), VornToolbox::StrictPath::KindFileName);
    part.productCode = PC(msi);
    part.upgradeCode = upgradeCode;
    part.partVersion = version;
    part.owner = &product->parts;
    product->parts.Add(part);
    I().productInfoList.NoteEdited();
    return &product->parts.items.back();
  }

  // A flavor selecting the named parts (their MSI names without ".msi").
  KVX::FlavorInfo* AddFlavor(KVX::ProductInfo* product, const std::string& id, const std::vector<KVX::Part*>& parts,
                             uint64_t cost = 0, bool visible = true) {
    product->flavors.items.emplace_back();
    KVX::FlavorInfo* flavor = &product->flavors.items.back();
    flavor->owner = &product->flavors;
    flavor->id = id;
    flavor->SetName((product->productID + "/" + id).c_str(), 9);
    flavor->mediaCost = cost;
    flavor->visibleForDeployment = visible;
    for (KVX::Part* part : parts) flavor->partSelections.items.emplace_back(part);
    I().productInfoList.NoteEdited();
    return flavor;
  }

  // part depends on upgrade code uc within [min, max).
  KVX::PartDependency& Depend(KVX::Part* part, const std::string& uc, const char* min = nullptr,
                              const char* max = nullptr, const std::string& key = "", const std::string& feature = "") {
    KVX::PartDependency d;
    d.upgradeCode = uc;
    if (min) d.versionMin = min;
    if (max) d.versionMax = max;
    d.attributes = KVX::kVersionMinInclusive;
    d.dependencyKey = key.empty() ? "key-" + uc : key;
    d.feature = feature.empty() ? "Feat" : feature;
    part->dependencies.Add(d);
    I().productInfoList.NoteEdited();
    return part->dependencies.records.back();
  }

  // Dependents of a list, as "id/flavor" texts; the error code, 0 on success.
  static int Dependents(const KVX::BaseProductSelectionList& list, std::vector<std::string>& out,
                        KVX::StringSet* deps = nullptr, KVX::StringSet* features = nullptr) {
    out.clear();
    KVX::ProductSelectionList result;
    try {
      list.GetDependentProducts(result, deps, features);
    } catch (...) {
      for (const KVX::ProductSelection* e : result) out.push_back(e->GetProductId() + "/" + e->GetFlavorId());
      return VornToolbox::HandleException();
    }
    for (const KVX::ProductSelection* e : result) out.push_back(e->GetProductId() + "/" + e->GetFlavorId());
    return 0;
  }

  // A registry file of these lines after the header; the lists are read afresh.
  void UseRegistry(const std::string& lines) {
    WriteFile(dir_ / "registry.reg", "Windows Registry Editor Version 5.00\r\n\r\n" + lines);
    SysInfo::ResetForTests();
  }

  static std::vector<std::string> Ids(const KVX::BaseProductSelectionList& list) {
    std::vector<std::string> out;
    for (const KVX::ProductSelection* e : list) out.push_back(e->GetProductId() + "/" + e->GetFlavorId());
    return out;
  }
};

// Runs f and returns the error code it raised, 0 when none.
template <class F>
int CodeOf(F f) {
  try {
    f();
    return 0;
  } catch (...) {
    return VornToolbox::HandleException();
  }
}

}  // namespace KvxTest
