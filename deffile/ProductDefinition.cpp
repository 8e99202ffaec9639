// The productDefinition element: product, parts and baseline providers, and
// the definition file.
#include <set>

#include "deffile/DefFileXml.h"
#include "deffile/ProductInfo.h"
#include "deffile/SafePaths.h"
#include "toolbox/ErrorContext.h"
#include "toolbox/Errors.h"

namespace KVX {

using namespace VornToolbox;
using SP = VornToolbox::StrictPath;

namespace {

// Orders by StrictPath::Compare, so two paths are duplicates in a set exactly when Compare gives
// 0, the same test the lists use to find a part by name.
struct PathLess {
  bool operator()(const SP& a, const SP& b) const { return a.Compare(b) < 0; }
};
using PathSet = std::set<SP, PathLess>;

// A part or provider outside a list has no product; the null is passed on to CheckContainedPath as
// it is.
const ProductInfo* ProductOf(const PartList* list) { return list ? list->owner : nullptr; }
const ProductInfo* ProductOf(const ZulBaseProviderList* list) { return list ? list->owner : nullptr; }

// The `file` children: wildcard paths that stay inside the part's folder, no
// two equal.
void ReadFiles(XmlFileItem& element, const ProductInfo* product, const SP& owner, const char* duplicateFormat,
               std::vector<SP>& files) {
  // Starts from the files already in the vector, so a path that repeats one of those is refused
  // too.
  PathSet seen(files.begin(), files.end());
  for (XmlFileItem& child : xml::Items(element, "file", 0, 0)) {
    const std::string text = xml::Text(child);
    SP file(text.c_str(), SP::AllowWildcards);
    CheckContainedPath(product, file);
    // insert returns false in second when an equal path is present. The error comes before
    // push_back, so the duplicate isn't stored.
    if (!seen.insert(file).second)
      ReportError(BadInputData, duplicateFormat, detail::PathText(owner), detail::PathText(file));
    files.push_back(file);
  }
}

// What parts and providers share: inputRoot, outputRoot, language files and
// files, in this order.
template <class Item>
void ReadContent(XmlFileItem& element, const ProductInfo* product, Item& item, const char* duplicateFormat) {
  // The caller must have read MSIName already, because ReadFiles names the item by it when a file
  // is listed twice.
  XmlFileItem root = xml::Item(element, "inputRoot");
  item.inputRoot.ReadFromXml(root);
  item.outputRoot.Assign(xml::ItemText(element, "outputRoot").c_str(), SP::KindDirectory);
  // The output root is checked on its own here and the files one by one in ReadFiles, so either
  // can be blamed by itself.
  CheckContainedPath(product, item.outputRoot);
  // Both maps read the same langFile elements and differ by the type attribute, "Xfm" or "Db"; the
  // language attribute gives the key.
  item.xfmLanguageFiles.ReadFromXml(element, "langFile", "type", "Xfm", "language", 0, 0);
  item.dbLanguageFiles.ReadFromXml(element, "langFile", "type", "Db", "language", 0, 0);
  ReadFiles(element, product, item.MSIName, duplicateFormat, item.files);
}

// The counterpart of ReadContent: it writes the same elements in the same order. A value added to
// one must be added to the other, or it is lost when a definition is loaded and saved.
template <class Item>
void WriteContent(XmlFileItem& element, const Item& item) {
  XmlFileItem root = xml::SetNewItem(element, "inputRoot");
  item.inputRoot.WriteToXml(root);
  xml::SetItemText(element, "outputRoot", detail::PathText(item.outputRoot));
  item.xfmLanguageFiles.WriteToXml(element, "langFile", "type", "Xfm", "language");
  item.dbLanguageFiles.WriteToXml(element, "langFile", "type", "Db", "language");
  for (const SP& file : item.files) {
    // AppendItem is used because file repeats; inputRoot above occurs once and is set with
    // SetNewItem.
    XmlFileItem child = xml::AppendItem(element, "file");
    xml::SetText(child, detail::PathText(file));
  }
}

}  // namespace

// Parts ----------------------------------------------------------------------------

void Part::ReadFromXml(XmlFileItem& element) {
  // The product comes from the owner pointer, so the list has to set that before it calls this.
  const ProductInfo* product = ProductOf(owner);
  isCore = xml::IsNamed(element, "corePart");
  MSIName.Assign(xml::Attr(element, "MSIName").c_str(), SP::KindFile);
  std::string text;
  // Without the attribute the platform stays as it was, Neutral for a new part. The three names
  // must match in case as well; other text is an error, not a silent Neutral.
  if (xml::HasAttr(element, "platform", text)) {
    if (text == "Win64Exclusive")
      platform = Platform::Win64Exclusive;
    else if (text == "Win32Exclusive")
      platform = Platform::Win32Exclusive;
    else if (text == "Neutral")
      platform = Platform::Neutral;
    else
      ReportError(InternalError, "Invalid platform enum value: %d", -1);
  }
  ReadContent(element, product, *this, "Part '%s' has file listed twice: %s");
}

// Neutral is written as a missing attribute, which reads back as the default. isCore isn't written
// here, since PartList::WriteToXml expresses it by the element name.
void Part::WriteToXml(XmlFileItem& element) const {
  xml::SetAttr(element, "MSIName", detail::PathText(MSIName));
  if (platform == Platform::Win64Exclusive) xml::SetAttr(element, "platform", "Win64Exclusive");
  if (platform == Platform::Win32Exclusive) xml::SetAttr(element, "platform", "Win32Exclusive");
  WriteContent(element, *this);
}

// Puts the core part at index 0 and the children behind it in document order.
// PartList::ReadManifestInfo depends on this layout when it pairs manifest entries by position.
void PartList::ReadFromXml(XmlFileItem& partsElement) {
  const std::string productName = owner ? owner->GetName() : std::string();
  XmlFileItem core = xml::Item(partsElement, "corePart");
  Resize(1);
  // Replaces values left from an earlier read. The assignment clears owner too, so owner is set
  // after it and before ReadFromXml.
  items[0] = Part();
  items[0].owner = this;
  items[0].ReadFromXml(core);
  PathSet names;
  // The core part's name goes in first, so a child that repeats it is caught as well as two equal
  // children.
  names.insert(items[0].MSIName);
  std::vector<XmlFileItem> children = xml::Items(partsElement, "childPart", 0, 0);
  // One more than the number of children, for the core part: 2 childPart elements give 3 entries,
  // and child i is stored at i + 1.
  Resize(static_cast<int>(children.size()) + 1);
  for (size_t i = 0; i < children.size(); ++i) {
    // The reference stays valid through the loop body because the list has its final size by now.
    Part& part = items[i + 1];
    part.owner = this;
    part.ReadFromXml(children[i]);
    // Can be tested only after the read, which is what sets MSIName.
    if (!names.insert(part.MSIName).second)
      ReportError(BadInputData, "Product '%s' has the same part listed twice: %s", productName.c_str(),
                  detail::PathText(part.MSIName));
  }
}

void PartList::WriteToXml(XmlFileItem& partsElement) const {
  for (int i = 0; i < Size(); ++i) {
    CheckIndex(i);
    const Part& part = (*this)[i];
    // isCore chooses the element name here and is derived from it again on reading. Elements are
    // keyed by MSIName, which is why names must be unique within the list.
    XmlFileItem element = xml::AddOrReplace(partsElement, part.isCore ? "corePart" : "childPart", "MSIName",
                                            detail::PathText(part.MSIName));
    part.WriteToXml(element);
  }
}

// Baseline providers -------------------------------------------------------------------

void ZulBaseProvider::ReadFromXml(XmlFileItem& element) {
  const ProductInfo* product = ProductOf(owner);
  MSIName.Assign(xml::Attr(element, "MSIName").c_str(), SP::KindFile);
  // The section may be an attribute or a child element, and the attribute wins. WriteToXml uses
  // the child element, so a definition with the attribute changes form when saved but keeps its
  // value.
  if (!xml::HasAttr(element, "setupIniSection", setupIniSection))
    setupIniSection = xml::ItemText(element, "setupIniSection");
  XmlFileItem driver = xml::Item(element, "driverVersion");
  driverVersion.property = xml::Attr(driver, "property");
  driverVersion.min = xml::Attr(driver, "min");
  driverVersion.max = xml::Attr(driver, "max");
  // Cleared first because the attribute is optional and the result of HasAttr isn't looked at; a
  // list from an earlier read can't survive.
  driverVersion.versions.clear();
  xml::HasAttr(driver, "versions", driverVersion.versions);
  XmlFileItem secondary;
  // The second driver is optional as a whole: its three attributes are asked for only if the
  // element exists.
  if (xml::HasItem(element, "secondaryDriverVersion", secondary)) {
    secondaryDriverVersion.property = xml::Attr(secondary, "property");
    secondaryDriverVersion.min = xml::Attr(secondary, "min");
    secondaryDriverVersion.max = xml::Attr(secondary, "max");
  }
  upgradeCode = xml::ItemText(element, "upgradeCode");
  zulBaseProviderVersion = xml::ItemText(element, "ZULBaseProviderVersion");
  ReadContent(element, product, *this, "Zul baseline provider '%s' has file listed twice: %s");
}

void ZulBaseProvider::WriteToXml(XmlFileItem& element) const {
  xml::SetAttr(element, "MSIName", detail::PathText(MSIName));
  xml::SetItemText(element, "setupIniSection", setupIniSection);
  XmlFileItem driver = xml::SetNewItem(element, "driverVersion");
  xml::SetAttr(driver, "property", driverVersion.property);
  xml::SetAttr(driver, "min", driverVersion.min);
  xml::SetAttr(driver, "max", driverVersion.max);
  xml::SetAttr(driver, "versions", driverVersion.versions);
  // The property name stands for the presence of the second driver. If it is empty, no element is
  // written, even if min or max are set.
  if (!secondaryDriverVersion.property.empty()) {
    XmlFileItem secondary = xml::SetNewItem(element, "secondaryDriverVersion");
    xml::SetAttr(secondary, "property", secondaryDriverVersion.property);
    xml::SetAttr(secondary, "min", secondaryDriverVersion.min);
    xml::SetAttr(secondary, "max", secondaryDriverVersion.max);
  }
  xml::SetItemText(element, "upgradeCode", upgradeCode);
  xml::SetItemText(element, "ZULBaseProviderVersion", zulBaseProviderVersion);
  WriteContent(element, *this);
}

// Works like the part list, but without a core entry: provider i is child i, and an empty list is
// allowed.
void ZulBaseProviderList::ReadFromXml(XmlFileItem& productElement) {
  const std::string productName = owner ? owner->GetName() : std::string();
  std::vector<XmlFileItem> children = xml::Items(productElement, "ZULBaseProvider", 0, 0);
  Resize(static_cast<int>(children.size()));
  PathSet names;
  for (size_t i = 0; i < children.size(); ++i) {
    ZulBaseProvider& provider = items[i];
    // Set before the read, which finds the product through it for the path checks.
    provider.owner = this;
    provider.ReadFromXml(children[i]);
    if (!names.insert(provider.MSIName).second)
      ReportError(BadInputData, "Product '%s' has the same zul baseline provider listed twice: %s", productName.c_str(),
                  detail::PathText(provider.MSIName));
  }
}

void ZulBaseProviderList::WriteToXml(XmlFileItem& productElement) const {
  for (int i = 0; i < Size(); ++i) {
    CheckIndex(i);
    const ZulBaseProvider& provider = (*this)[i];
    // Written straight below the product's element, where ReadFromXml looks for them; there is no
    // element around the list.
    XmlFileItem element =
        xml::AddOrReplace(productElement, "ZULBaseProvider", "MSIName", detail::PathText(provider.MSIName));
    provider.WriteToXml(element);
  }
}

// Product ----------------------------------------------------------------------------

void ProductInfo::ReadFromXml(XmlFileItem& element) {
  // Optional: a missing attribute is accepted, and the writer leaves it out when the string is
  // empty.
  xml::HasAttr(element, "pdfVersion", pdfVersion);
  element.HasAttribute("disableDeployment", disableDeployment);
  // Read before the parts and providers, whose duplicate messages take the product's name from
  // GetName.
  name.ReadFromXml(element, "name", "language", 1, 0);
  description.ReadFromXml(element, "description", "language", 1, 0);
  XmlFileItem partsElement = xml::Item(element, "parts");
  parts.ReadFromXml(partsElement);
  zulBaseProviders.ReadFromXml(element);
  // Comes last, so that the parts and providers of the product passed in are already filled when
  // the flavors are read.
  flavors.ReadFromXml(*this, element);
}

// Writes in the order in which ReadFromXml reads. The two attributes appear only when they carry
// something: an empty pdfVersion or a false disableDeployment is left out.
void ProductInfo::WriteToXml(XmlFileItem& element) const {
  if (!pdfVersion.empty()) xml::SetAttr(element, "pdfVersion", pdfVersion);
  if (disableDeployment) xml::SetAttr(element, "disableDeployment", "true");
  name.WriteToXml(element, "name", "language");
  description.WriteToXml(element, "description", "language");
  XmlFileItem partsElement = xml::SetNewItem(element, "parts");
  parts.WriteToXml(partsElement);
  zulBaseProviders.WriteToXml(element);
  flavors.WriteToXml(*this, element);
}

void ProductInfo::SaveProductDefinition(const char* path) const {
  VORN_GUARD("Error in %s.", "KVX::ProductInfo::SaveProductDefinition");
  // Comes before the document is built, so a definition that fails the check doesn't reach the
  // file.
  CheckDefinition();
  XmlFile file(detail::kXmlCodePage);
  XmlFileItem& root = file.rootItem;
  root.SetName("productDefinition");
  WriteToXml(root);
  // The namespace attributes are set here and not in WriteToXml, because they belong to the root
  // of a definition file rather than to the element's content.
  xml::SetAttr(root, "xmlns", "ZqDeployment");
  xml::SetAttr(root, "xmlns:xsi", "http://www.w3.org/2001/XMLSchema-instance");
  xml::SetAttr(root, "xsi:schemaLocation", "ZqDeployment ProductDefinition.xsd");
  // Declared this late so that its text doesn't go with errors from CheckDefinition or WriteToXml;
  // the guard at the top stays active as well.
  VORN_GUARD("Failed to save XML file.");
  file.Save(path);
}

}  // namespace KVX
