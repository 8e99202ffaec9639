// The product manifest: the product definition plus what only the built
// product knows (installer codes, versions, media costs, dependencies).
#include "deffile/DefFileXml.h"
#include "deffile/ProductInfo.h"
#include "deffile/SafePaths.h"
#include "toolbox/ErrorContext.h"
#include "toolbox/Errors.h"

namespace KVX {

using namespace VornToolbox;
using SP = VornToolbox::StrictPath;
using detail::PathText;

namespace {

// The local starts at 0, so an unset result reads as a zero cost, not as leftover memory.
uint64_t ItemNumber(XmlFileItem& parent, const char* name) {
  uint64_t value = 0;
  parent.GetItemValue(name, value);
  return value;
}

// The path is built with the kind the definition reader uses for its own MSIName, so the two can
// be compared with StrictPath::Compare instead of as raw text.
SP MSINameOf(XmlFileItem& element) { return SP(xml::Attr(element, "MSIName").c_str(), SP::KindFile); }

// An installed product's files are found inside its own folder: a file-system
// input root may not name a drive or share, nor climb out. Depot paths are
// refused later, by the build.
void CheckInputRoots(const ProductInfo& product) {
  for (const Part& part : product.parts)
    if (!part.inputRoot.IsP4()) CheckContainedPath(&product, part.inputRoot);
  for (const ZulBaseProvider& provider : product.zulBaseProviders)
    if (!provider.inputRoot.IsP4()) CheckContainedPath(&product, provider.inputRoot);
}

}  // namespace

// A bare product definition ends in BadInputData here, because callers of this entry rely on the
// installer codes and costs being present.
void ProductInfo::LoadManifest(XmlReader& reader, const char* path) { Load(reader, path, false); }

// After a bare definition has been accepted, productID, the part codes and the media costs keep
// the values they had before the call, since ReadManifestInfo isn't run for it.
void ProductInfo::LoadManifestOrDefinition(XmlReader& reader, const char* path) { Load(reader, path, true); }

void ProductInfo::Load(XmlReader& reader, const char* path, bool definitionAllowed) {
  XmlFile file(detail::kXmlCodePage);
  {
    VORN_GUARD("Failed to load XML file.");
    reader.Load(file, path);
  }
  XmlFileItem& root = file.rootItem;
  if (HasValidSchemaVersion(root) && xml::IsNamed(root, "manifest")) {
    XmlFileItem definition = xml::Item(root, "productDefinition");
    ReadFromXml(definition);
    CheckInputRoots(*this);
    ReadManifestInfo(root);
    manifestPath.Assign(path, SP::KindFile);
    return;
  }
  if (definitionAllowed && xml::IsNamed(root, "productDefinition")) {
    ReadFromXml(root);
    manifestPath.Assign(path, SP::KindFile);
    return;
  }
  if (xml::IsNamed(root, "productDefinition"))
    ReportError(BadInputData, "Product definition file doesn't contain manifest information.");
  ReportError(BadInputData, "XML file is not a manifest.");
}

bool ProductInfo::HasValidSchemaVersion(XmlFileItem& root) {
  VORN_GUARD("DefFileClasses: Error in %s", "KVX::ProductInfo::HasValidSchemaVersion");
  std::string text;
  if (!xml::HasAttr(root, "schemaVersion", text) || text.empty()) return false;
  const VersionString version(text.c_str());
  return version.IsSet() && version.Compare("1.0.0.0") >= 0 && version.Compare("2.0.0.0") < 0;
}

void ProductInfo::ReadManifestInfo(XmlFileItem& root) {
  // The result is ignored, so a manifest without this attribute is still accepted.
  xml::HasAttr(root, "vornBuilderVersion", vornBuilderVersion);
  productID = xml::Attr(root, "productID");
  XmlFileItem partsElement = xml::Item(root, "parts");
  parts.ReadManifestInfo(partsElement);
  // Providers and flavors have their manifest elements directly below the root, unlike the parts,
  // which have a parent element of their own.
  zulBaseProviders.ReadManifestInfo(root);
  flavors.ReadManifestInfo(*this, root);
}

// Pairs entry 0 with corePart and entry i with childPart number i - 1. Names and counts are
// compared before values are copied, so a manifest in another order is refused and can't give a
// part the codes of its neighbour.
void PartList::ReadManifestInfo(XmlFileItem& partsElement) {
  // The copy keeps the characters behind the name pointer alive for the messages below. A list
  // without an owner reports an empty name.
  const std::string productName = owner ? owner->GetName() : std::string();
  const char* name = productName.c_str();
  XmlFileItem core = xml::Item(partsElement, "corePart");
  // Must precede At(0), which would otherwise report a bad index instead of this clearer message.
  if (IsEmpty()) ReportError(BadInputData, "Product '%s' does not have any parts!", name);
  Part& first = At(0);
  if (!first.isCore)
    ReportError(BadInputData, "Product '%s' does not have the core part listed first! First part: %s", name,
                PathText(first.MSIName));
  const SP coreName = MSINameOf(core);
  if (coreName.Compare(first.MSIName) != 0)
    ReportError(BadInputData,
                "Product '%s' has different core part listed in product definition vs. manifest! Product definition "
                "core part: '%s'; manifest core part: '%s'.",
                name, PathText(first.MSIName), PathText(coreName));
  first.ReadManifestInfo(core);
  std::vector<XmlFileItem> children = xml::Items(partsElement, "childPart", 0, 0);
  // One is added for corePart, which isn't among the children: a list of 3 parts needs 2 childPart
  // elements.
  const int manifestCount = static_cast<int>(children.size()) + 1;
  if (manifestCount != Size())
    ReportError(InternalError,
                "Product '%s' has a different number of parts in product definition (%d) vs. manifest (%d).", name,
                Size(), manifestCount);
  for (int i = 1; i < Size(); ++i) {
    Part& part = At(i);
    // The count check above keeps this index in range: with Size() 3, i runs over 1 and 2 and
    // reads children 0 and 1. The error below reports that child position, not the position in the
    // part list.
    XmlFileItem& child = children[static_cast<size_t>(i - 1)];
    const SP found = MSINameOf(child);
    if (found.Compare(part.MSIName) != 0)
      ReportError(BadInputData,
                  "Product '%s' has parts listed out of order! Expected part '%s' at index %d; found part '%s'.", name,
                  PathText(part.MSIName), i - 1, PathText(found));
    part.ReadManifestInfo(child);
  }
}

// Adds the values known after the build to a part already read from the definition. Dependency
// records are appended to the part's list, so a second call on the same part would double them.
void Part::ReadManifestInfo(XmlFileItem& element) {
  productCode = xml::Attr(element, "productCode");
  upgradeCode = xml::ItemText(element, "upgradeCode");
  partVersion = xml::ItemText(element, "partVersion");
  mediaCost = ItemNumber(element, "mediaCost");
  XmlFileItem dependenciesElement;
  if (xml::HasItem(element, "dependencies", dependenciesElement)) dependencies.ReadFromXml(dependenciesElement);
}

void ZulBaseProviderList::ReadManifestInfo(XmlFileItem& root) {
  // Walks the providers of the definition and looks up their info by MSIName, so the order of the
  // info elements doesn't matter and those for other names aren't read.
  for (int i = 0; i < Size(); ++i) {
    ZulBaseProvider& provider = At(i);
    XmlFileItem info;
    root.GetItem("ZULBaseProviderInfo", "MSIName", PathText(provider.MSIName), info);
    provider.mediaCost = ItemNumber(info, "mediaCost");
  }
}

// Matches by position like the part list, but with no offset, as flavors have no separate first
// element. Count and ids must agree before a cost is taken over.
void FlavorList::ReadManifestInfo(ProductInfo& product, XmlFileItem& root) {
  const std::string productName = product.GetName();
  // At least one flavorInfo is demanded, so a manifest without flavors is an error even if the
  // definition's list is empty.
  std::vector<XmlFileItem> children = xml::Items(root, "flavorInfo", 1, 0);
  const int manifestCount = static_cast<int>(children.size());
  if (manifestCount != Size())
    ReportError(InternalError,
                "Product '%s' has a different number of flavors in product definition (%d) vs. manifest (%d).",
                productName.c_str(), Size(), manifestCount);
  for (int i = 0; i < Size(); ++i) {
    CheckIndex(i);
    FlavorInfo& flavor = (*this)[i];
    XmlFileItem& child = children[static_cast<size_t>(i)];
    const std::string id = xml::Attr(child, "id");
    // HasId ignores case, so ids that differ just in case still count as the same flavor.
    if (!flavor.HasId(id.c_str()))
      ReportError(BadInputData,
                  "Product '%s' has flavors listed out of order! Expected flavor '%s' at index %d; found flavor '%s'.",
                  productName.c_str(), flavor.id.c_str(), i, id.c_str());
    flavor.mediaCost = ItemNumber(child, "mediaCost");
  }
}

}  // namespace KVX
