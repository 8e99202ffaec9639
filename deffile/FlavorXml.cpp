// The flavor element and the flavor list.
#include <set>

#include "deffile/DefFileXml.h"
#include "deffile/ProductInfo.h"
#include "toolbox/ErrorContext.h"
#include "toolbox/Errors.h"

namespace KVX {

using namespace VornToolbox;
using SP = VornToolbox::StrictPath;
using detail::FoldKey;

namespace {

// Converts flavors and their selections between XML elements and the model, in both directions.
// FlavorList handles the `flavor` elements, FlavorInfo the content of one, and the two selection
// lists resolve each MSIName against the product's parts and baseline providers. Those product
// lists must therefore be filled before flavors are read, and must stay in place afterwards, since
// selections keep pointers to the entries found. Repeated names are refused with BadInputData by
// inserting them into a set; PathLess gives paths the order such a set needs.
struct PathLess {
  bool operator()(const SP& a, const SP& b) const { return a.Compare(b) < 0; }
};

// The names of one kind of a flavor's records: a name seen before (letter
// case ignored) raises -33, showing `shown`.
void CheckListedOnce(std::set<std::u16string>& seen, const std::string& name, const ProductInfo& product,
                     const FlavorInfo& flavor, const char* kind, const std::string& shown) {
  // insert reports false for a key already present, so one step both tests and records the name.
  // "Setup" and "SETUP" fold to the same key. Each caller brings its own set, so names of
  // different kinds cannot clash.
  if (!seen.insert(FoldKey(name)).second)
    ReportError(BadInputData, "Product '%s', flavor '%s', has %s listed twice: %s", product.GetName().c_str(),
                flavor.GetName().c_str(), kind, shown.c_str());
}

}  // namespace

// Part selections --------------------------------------------------------------------

void PartSelection::ReadFromXml(PartList& parts, XmlFileItem& element) {
  VORN_GUARD("Error loading part selection info");
  SP msiName(xml::Attr(element, "MSIName").c_str(), SP::KindFile);
  const int index = parts.FindByMSIName(msiName);
  // A negative index means that no part has this name; it must be caught before At uses it.
  if (index < 0)
    ReportError(BadInputData, "Part list '%s' has invalid part name: %s", xml::PathOf(element).c_str(),
                detail::PathText(msiName));
  // Points at the product's own part, not at a copy, so the selection is valid only as long as
  // that entry stays where it is.
  part = &parts.At(index);
  std::string text;
  // The result is not tested, because a missing default state is no error here; WriteToXml itself
  // leaves the attribute out for a selection without entries.
  xml::HasAttr(element, "defaultFeatureState", text);
  defaultState = ParseFeatureState(text);
  // One loop serves both lists, and comparing the pointer tells which element name belongs to the
  // current one.
  for (std::vector<FeatureStateEntry>* entries : {&featureSubsets, &features}) {
    const char* kind = entries == &featureSubsets ? "featureSubset" : "feature";
    for (XmlFileItem& child : xml::Items(element, kind, 0, 0)) {
      std::string state;
      // An element without a state makes no entry, so it does not come back when the selection is
      // written.
      if (!xml::HasAttr(child, "state", state)) continue;
      entries->push_back(FeatureStateEntry{xml::Text(child), ParseFeatureState(state)});
    }
  }
}

void PartSelection::WriteToXml(const PartList&, XmlFileItem& element) const {
  xml::SetAttr(element, "MSIName", detail::PathText(GetPart()->MSIName));
  // Without entries the element carries MSIName alone; defaultState is not written then.
  if (featureSubsets.empty() && features.empty()) return;
  std::string text;
  FeatureStateToString(defaultState, text);
  xml::SetAttr(element, "defaultFeatureState", text);
  for (const std::vector<FeatureStateEntry>* entries : {&featureSubsets, &features}) {
    const char* kind = entries == &featureSubsets ? "featureSubset" : "feature";
    for (const FeatureStateEntry& entry : *entries) {
      FeatureStateToString(entry.state, text);
      XmlFileItem child = xml::NewItem(element);
      child.SetName(kind);
      xml::SetAttr(child, "state", text);
      xml::SetText(child, entry.name);
      element.AddItem(child);
    }
  }
}

void PartSelectionList::ReadFromXml(PartList& parts, XmlFileItem& flavorElement) {
  std::vector<XmlFileItem> children = xml::Items(flavorElement, "partSelection", 0, 0);
  // The records are sized up front and then filled by position, so items[i] belongs to
  // children[i].
  Resize(static_cast<int>(children.size()));
  std::set<SP, PathLess> names;
  for (size_t i = 0; i < children.size(); ++i) {
    PartSelection& selection = items[i];
    selection.ReadFromXml(parts, children[i]);
    // The check needs selection.part, so it follows the read. It compares the name stored in the
    // part, not the attribute's text, so two spellings that resolve to one part count as a repeat.
    if (!names.insert(selection.part->MSIName).second)
      ReportError(BadInputData, "Part list '%s' has part listed twice: %s", xml::PathOf(flavorElement).c_str(),
                  detail::PathText(selection.part->MSIName));
  }
}

void PartSelectionList::WriteToXml(const PartList& parts, XmlFileItem& flavorElement) const {
  for (int i = 0; i < Size(); ++i) {
    CheckIndex(i);
    XmlFileItem element = xml::NewItem(flavorElement);
    element.SetName("partSelection");
    (*this)[i].WriteToXml(parts, element);
    flavorElement.AddItem(element);
  }
}

// Baseline-provider selections ----------------------------------------------------------

void ZulBaseSelection::ReadFromXml(ZulBaseProviderList& providers, XmlFileItem& element) {
  SP msiName(xml::Attr(element, "MSIName").c_str(), SP::KindFile);
  // Keeps a pointer into the product's provider list, which the duplicate check in the list's
  // reader relies on.
  provider = &providers.At(providers.FindByMSIName(msiName));
}

void ZulBaseSelectionList::ReadFromXml(ZulBaseProviderList& providers, XmlFileItem& flavorElement) {
  // Addresses are enough here: every selection is resolved in the same list, so the same provider
  // gives the same pointer.
  std::set<const ZulBaseProvider*> selected;
  for (XmlFileItem& child : xml::Items(flavorElement, "ZULBaseProviderSelection", 0, 0)) {
    ZulBaseSelection selection;
    selection.ReadFromXml(providers, child);
    // Selections are appended and nothing clears the list first, so it should be empty when
    // reading starts.
    items.push_back(selection);
    if (!selected.insert(selection.provider).second)
      ReportError(BadInputData, "Zul baseline provider list '%s' has baseline provider listed twice: %s",
                  xml::PathOf(flavorElement).c_str(), detail::PathText(selection.provider->MSIName));
  }
}

void ZulBaseSelectionList::WriteToXml(const ZulBaseProviderList&, XmlFileItem& flavorElement) const {
  for (int i = 0; i < Size(); ++i) {
    CheckIndex(i);
    const ZulBaseProvider* provider = (*this)[i].GetProvider();
    XmlFileItem element = xml::NewItem(flavorElement);
    element.SetName("ZULBaseProviderSelection");
    // The name is taken from the provider itself, so the list passed in is not needed and has no
    // parameter name.
    xml::SetAttr(element, "MSIName", detail::PathText(provider->MSIName));
    flavorElement.AddItem(element);
  }
}

// Flavor ---------------------------------------------------------------------------------

void FlavorInfo::ReadFromXml(ProductInfo& product, XmlFileItem& element) {
  id = xml::Attr(element, "id");
  // Reused for each optional element. When one is missing, its field keeps the value it had before
  // the read.
  XmlFileItem child;
  if (xml::HasItem(element, "visibleForDeployment", child)) visibleForDeployment = xml::BoolText(child);
  if (xml::HasItem(element, "flavorProperty", child)) {
    flavorPropertyName = xml::Text(child);
    flavorPropertyValue = xml::Attr(child, "value");
    // The value may not be empty once a flavorProperty element exists; a flavor without a property
    // leaves the whole element out.
    if (flavorPropertyValue.empty())
      ReportError(BadInputData, "%s element %s attribute does not have a value.", "flavorProperty", "value");
  }
  if (xml::HasItem(element, "coreFeatureSubsetDepTarget", child)) coreFeatureSubsetDepTarget = xml::Text(child);
  // The name has to be read before the EULA, setup.ini and OS checks below, because
  // CheckListedOnce puts the flavor's name in its message.
  name.ReadFromXml(element, "name", "language", 1, 0);
  description.ReadFromXml(element, "description", "language", 1, 0);

  std::set<std::u16string> eulaIds;
  for (XmlFileItem& eulaElement : xml::Items(element, "EULA", 1, 0)) {
    EULAInfo eula;
    std::string language;
    // The presence of the attribute selects the kind of licence. Its value is the language id, for
    // example "1033", while the licence path comes from the element through InputPath.
    if (xml::HasAttr(eulaElement, "OEMLicense", language)) {
      eula.isOEM = true;
      eula.oemLicense.ReadFromXml(eulaElement);
      eula.language = ParseLangId(language.c_str());
    } else {
      eula.id = xml::Text(eulaElement);
      // Only ids are checked for repeats; OEM licences have no id and are added without this
      // check.
      CheckListedOnce(eulaIds, eula.id, product, *this, "EULA", eula.id);
    }
    eulas.push_back(eula);
  }

  partSelections.ReadFromXml(product.parts, element);
  zulBaseSelections.ReadFromXml(product.zulBaseProviders, element);

  // Cleared even when no setup.ini element follows. Together with the resize below it gives each
  // section a fresh record, free of items from an earlier read.
  setupIniSections.clear();
  XmlFileItem setupIni;
  if (xml::HasItem(element, "setup.ini", setupIni)) {
    std::vector<XmlFileItem> sectionElements = xml::Items(setupIni, "section", 1, 0);
    setupIniSections.resize(sectionElements.size());
    std::set<std::u16string> sectionNames;
    for (size_t s = 0; s < sectionElements.size(); ++s) {
      SetupIniSection& section = setupIniSections[s];
      section.name = xml::Attr(sectionElements[s], "name");
      CheckListedOnce(sectionNames, section.name, product, *this, "setupIni section", section.name);
      // Declared inside the loop, so the set starts empty for each section: [A]Path and [B]Path
      // may both exist, two Path items in [A] may not.
      std::set<std::u16string> itemNames;
      std::vector<XmlFileItem> itemElements = xml::Items(sectionElements[s], "item", 1, 0);
      section.items.resize(itemElements.size());
      for (size_t k = 0; k < itemElements.size(); ++k) {
        SetupIniItem& item = section.items[k];
        item.name = xml::Attr(itemElements[k], "name");
        item.value = xml::Text(itemElements[k]);
        // The item name alone is compared; the section is added just for the message, as in
        // "[A]Path".
        CheckListedOnce(itemNames, item.name, product, *this, "setupIni item", "[" + section.name + "]" + item.name);
      }
    }
  }

  XmlFileItem restriction;
  if (xml::HasItem(element, "OSRestriction", restriction)) {
    std::set<std::u16string> families;
    for (XmlFileItem& version : xml::Items(restriction, "OSVersion", 1, 0)) {
      OSVersionRestriction entry;
      entry.OSFamily = xml::Attr(version, "OSFamily");
      entry.min = xml::Attr(version, "min");
      entry.max = xml::Attr(version, "max");
      // One entry for each family, since WriteToXml uses OSFamily as the key of the OSVersion
      // element.
      CheckListedOnce(families, entry.OSFamily, product, *this, "OS Restriction Family section", entry.OSFamily);
      osRestrictions.push_back(entry);
    }
    // The message is looked for inside OSRestriction, so it is read only when that element exists.
    osRestrictionMessage.ReadFromXml(restriction, "OSRestrictionMessage", "language", 0, 0);
  }

  for (XmlFileItem& info : xml::Items(element, "extraFlavorInfo", 0, 0)) extraFlavorInfo.push_back(xml::Text(info));

  XmlFileItem beautify;
  if (xml::HasItem(element, "beautification", beautify))
    for (XmlFileItem& statement : xml::Items(beautify, "SQLStatement", 0, 0))
      beautification.push_back(xml::Text(statement));
}

void FlavorInfo::WriteToXml(const ProductInfo& product, XmlFileItem& element) const {
  name.WriteToXml(element, "name", "language");
  description.WriteToXml(element, "description", "language");
  xml::SetAttr(element, "id", id);
  element.SetItemValue("visibleForDeployment", visibleForDeployment);
  // The name decides: a value without a name is not written.
  if (!flavorPropertyName.empty()) {
    XmlFileItem property = xml::SetNewItem(element, "flavorProperty");
    xml::SetText(property, flavorPropertyName);
    xml::SetAttr(property, "value", flavorPropertyValue);
  }
  if (!coreFeatureSubsetDepTarget.empty())
    xml::SetItemText(element, "coreFeatureSubsetDepTarget", coreFeatureSubsetDepTarget);
  partSelections.WriteToXml(product.parts, element);
  zulBaseSelections.WriteToXml(product.zulBaseProviders, element);

  // A flavor with no licence records gets one EULA element with the text "None". Reading it back
  // gives one record with that id, not an empty list, and EULAInfo::MeansNoLicence recognises it.
  if (eulas.empty()) {
    XmlFileItem none = xml::SetNewItem(element, "EULA");
    xml::SetText(none, EULAInfo::NoLicenceId);
  }
  for (const EULAInfo& eula : eulas) {
    // Several EULA elements may stand side by side, so each is appended, unlike the elements that
    // occur once.
    XmlFileItem eulaElement = xml::AppendItem(element, "EULA");
    if (eula.isOEM) {
      eula.oemLicense.WriteToXml(eulaElement);
      std::string language;
      LangIdToString(eula.language, language);
      // This attribute is what makes ReadFromXml take the OEM branch; isOEM is not stored in any
      // other form.
      xml::SetAttr(eulaElement, "OEMLicense", language);
    } else {
      xml::SetText(eulaElement, eula.id);
    }
  }

  // The wrapper element is made only when there is something to put in it, as with OSRestriction
  // and beautification below.
  if (!setupIniSections.empty()) {
    XmlFileItem setupIni = xml::SetNewItem(element, "setup.ini");
    for (const SetupIniSection& section : setupIniSections) {
      XmlFileItem sectionElement = xml::AddOrReplace(setupIni, "section", "name", section.name);
      // A section must hold at least one item. The section element has already been made when this
      // is raised, so the tree may be partly written after the error.
      if (section.items.empty())
        ReportError(BadInputData, "Empty section found writing setup.ini info. Section Name: %s", section.name.c_str());
      for (const SetupIniItem& item : section.items) {
        XmlFileItem itemElement = xml::AddOrReplace(sectionElement, "item", "name", item.name);
        xml::SetText(itemElement, item.value);
      }
    }
  }

  // The message depends on the restrictions: with none in the list it is not written, even if it
  // has text.
  if (!osRestrictions.empty()) {
    XmlFileItem restriction = xml::SetNewItem(element, "OSRestriction");
    for (const OSVersionRestriction& entry : osRestrictions) {
      XmlFileItem version = xml::AddOrReplace(restriction, "OSVersion", "OSFamily", entry.OSFamily);
      xml::SetAttr(version, "min", entry.min);
      xml::SetAttr(version, "max", entry.max);
    }
    osRestrictionMessage.WriteToXml(restriction, "OSRestrictionMessage", "language");
  }

  // These elements lie directly below the flavor, without a wrapper, so an empty list leaves no
  // trace.
  for (const std::string& info : extraFlavorInfo) {
    XmlFileItem child = xml::AppendItem(element, "extraFlavorInfo");
    xml::SetText(child, info);
  }

  if (!beautification.empty()) {
    XmlFileItem beautify = xml::SetNewItem(element, "beautification");
    // Statements are appended in list order, which keeps the sequence in which they were read.
    for (const std::string& statement : beautification) {
      XmlFileItem child = xml::AppendItem(beautify, "SQLStatement");
      xml::SetText(child, statement);
    }
  }
}

void FlavorList::ReadFromXml(ProductInfo& product, XmlFileItem& productElement) {
  std::vector<XmlFileItem> children = xml::Items(productElement, "flavor", 1, 0);
  Resize(static_cast<int>(children.size()));
  std::set<std::u16string> ids;
  for (size_t i = 0; i < children.size(); ++i) {
    FlavorInfo& flavor = items[i];
    // Set before the read, so the flavor is already tied to its list while its content is loaded.
    flavor.owner = this;
    flavor.ReadFromXml(product, children[i]);
    // Ids are compared folded because GetFlavor ignores letter case: "Std" and "STD" could not be
    // told apart there. The id is known only after the read, so the check follows it.
    if (!ids.insert(FoldKey(flavor.id)).second)
      ReportError(BadInputData, "Product '%s' has the same flavor listed twice: %s", product.GetName().c_str(),
                  flavor.id.c_str());
  }
}

void FlavorList::WriteToXml(const ProductInfo& product, XmlFileItem& productElement) const {
  for (int i = 0; i < Size(); ++i) {
    CheckIndex(i);
    const FlavorInfo& flavor = (*this)[i];
    // The id is the key of the flavor element, which is why ReadFromXml insists on distinct ids.
    XmlFileItem element = xml::AddOrReplace(productElement, "flavor", "id", flavor.id);
    flavor.WriteToXml(product, element);
  }
}

}  // namespace KVX
