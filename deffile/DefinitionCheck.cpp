// What the definition reader would refuse, checked before a definition is
// written, and the containment of relative paths.
#include <set>

#include "deffile/DefFileInternal.h"
#include "deffile/ProductInfo.h"
#include "deffile/SafePaths.h"
#include "toolbox/Errors.h"

namespace KVX {

using namespace VornToolbox;
using SP = VornToolbox::StrictPath;
using detail::FoldKey;
using detail::PathText;

// Walks a product definition through its texts, parts, providers and flavors, and refuses it at
// the first broken rule with a BadInputData error that names the product.
// ProductInfo::CheckDefinition drives one Checker over the product, which it only reads.
// Duplicates are found by inserting into sets local to each method: paths by StrictPath's
// comparison, most other names by their case-folded form. Relative paths also pass the containment
// test here, which accepts an empty path and refuses absolute ones and those with a ".."
// component.
bool IsContainedPath(const SP& path) {
  if (path.IsEmpty()) return true;
  if (path.IsAbsolute()) return false;
  return !ClimbsOut(PathText(path));
}

// Compares whole components between either kind of slash, so "a..b\c" passes. Any ".." counts,
// even in "a\..\b", which would end up inside the folder again. The <= lets an empty last
// component be looked at, which is still a valid position for compare.
bool ClimbsOut(const std::string& text) {
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find_first_of("\\/", start);
    if (end == std::string::npos) end = text.size();
    if (text.compare(start, end - start, "..") == 0) return true;
    start = end + 1;
  }
  return false;
}

void CheckContainedPath(const ProductInfo* product, const SP& path) {
  if (IsContainedPath(path)) return;
  std::string name;
  // The product may be null, which leaves the name empty in the message; a product without a name
  // in any language is shown by its ID.
  if (product) name = product->name.Size() ? product->GetName() : product->productID;
  ReportError(BadInputData, "Product '%s' has a path that is absolute or leaves its folder: %s", name.c_str(),
              PathText(path));
}

namespace {

// Two paths count as the same in a set when Compare gives 0, so duplicates follow the path rules
// and not the raw text.
struct PathLess {
  bool operator()(const SP& a, const SP& b) const { return a.Compare(b) < 0; }
};

class Checker {
 public:
  explicit Checker(const ProductInfo& product) : product_(product) {
    name_ = product.name.Size() ? product.GetName() : product.productID;
  }

  [[noreturn]] void Refuse(const char* reason, const std::string& what = std::string()) {
    ReportError(BadInputData, "Product '%s' cannot be saved: %s%s", name_.c_str(), reason, what.c_str());
    // Keeps the [[noreturn]] promise on every path: returning from such a function would be
    // undefined behavior.
    throw VornOutput::PrivateException();
  }

  void Map(const LanguageStringMap& map, const std::string& what, bool required) {
    if (required && map.Size() == 0) Refuse("no text in any language for ", what);
    // Languages and texts are parallel lists, so a difference in length would leave an entry
    // without its partner.
    if (map.strings.size() != map.languages.size()) Refuse("the languages and texts do not match for ", what);
    std::set<LANGID> seen;
    for (LANGID language : map.languages)
      if (!seen.insert(language).second) Refuse("a language is listed twice for ", what);
  }

  // The set lives for one call, so a file may occur in several parts but only once in each; owner
  // serves the message alone.
  void Files(const std::vector<SP>& files, const SP& owner) {
    std::set<SP, PathLess> seen;
    for (const SP& file : files) {
      CheckContainedPath(&product_, file);
      if (!seen.insert(file).second)
        Refuse("a file is listed twice: ", std::string(PathText(owner)) + " " + PathText(file));
    }
  }

  void Parts() {
    const PartList& parts = product_.parts;
    if (parts.IsEmpty()) Refuse("it has no parts");
    std::set<SP, PathLess> names;
    for (int i = 0; i < parts.Size(); ++i) {
      const Part& part = parts[i];
      // One comparison covers three faults: a first part that is not core, a core part further
      // down, and a second core part.
      if (part.isCore != (i == 0)) Refuse("the core part must be the first part and the only one");
      if (!names.insert(part.MSIName).second) Refuse("a part is listed twice: ", PathText(part.MSIName));
      CheckContainedPath(&product_, part.outputRoot);
      Map(part.xfmLanguageFiles, "language files", false);
      Map(part.dbLanguageFiles, "language files", false);
      Files(part.files, part.MSIName);
    }
  }

  void Providers() {
    // Separate from the set in Parts, so a provider may have the same MSIName as a part.
    std::set<SP, PathLess> names;
    for (const ZulBaseProvider& provider : product_.zulBaseProviders) {
      if (!names.insert(provider.MSIName).second)
        Refuse("a baseline provider is listed twice: ", PathText(provider.MSIName));
      CheckContainedPath(&product_, provider.outputRoot);
      Map(provider.xfmLanguageFiles, "language files", false);
      Map(provider.dbLanguageFiles, "language files", false);
      Files(provider.files, provider.MSIName);
    }
  }

  // Compares addresses, not names: a selection must point into this product's own list, and an
  // equal part of a copied product is refused. Null matches nothing, so callers may dereference
  // the pointer after a yes.
  bool IsOwnPart(const Part* part) const {
    for (const Part& p : product_.parts)
      if (&p == part) return true;
    return false;
  }
  bool IsOwnProvider(const ZulBaseProvider* provider) const {
    for (const ZulBaseProvider& p : product_.zulBaseProviders)
      if (&p == provider) return true;
    return false;
  }

  void Flavor(const FlavorInfo& flavor) {
    Map(flavor.name, "flavor " + flavor.id, true);
    Map(flavor.description, "flavor " + flavor.id, true);
    Map(flavor.osRestrictionMessage, "OS restriction message", false);
    if (!flavor.flavorPropertyName.empty() && flavor.flavorPropertyValue.empty())
      Refuse("a flavor property has no value: ", flavor.id);
    std::set<SP, PathLess> parts;
    for (const PartSelection& selection : flavor.partSelections) {
      if (!IsOwnPart(selection.part)) Refuse("a part selection names no part of the product in flavor ", flavor.id);
      if (!parts.insert(selection.part->MSIName).second)
        Refuse("a part is selected twice: ", PathText(selection.part->MSIName));
      std::string text;
      // The text is thrown away; the conversion runs for the default state and for each feature
      // entry so that a state it cannot express shows up before anything is written.
      FeatureStateToString(selection.defaultState, text);
      for (const auto* entries : {&selection.featureSubsets, &selection.features})
        for (const FeatureStateEntry& entry : *entries) FeatureStateToString(entry.state, text);
    }
    // Pointers are enough here, since each one has just been found in the product's list and
    // Providers has already refused repeated names there.
    std::set<const ZulBaseProvider*> providers;
    for (const ZulBaseSelection& selection : flavor.zulBaseSelections) {
      if (!IsOwnProvider(selection.provider))
        Refuse("a baseline provider selection names no provider of the product in flavor ", flavor.id);
      if (!providers.insert(selection.provider).second)
        Refuse("a baseline provider is selected twice: ", PathText(selection.provider->MSIName));
    }
    std::set<std::u16string> eulas;
    // OEM entries are skipped before the insert, so they may repeat an ID among themselves or
    // share one with another EULA.
    for (const EULAInfo& eula : flavor.eulas)
      if (!eula.isOEM && !eulas.insert(FoldKey(eula.id)).second) Refuse("a EULA is listed twice: ", eula.id);
    std::set<std::u16string> sections;
    for (const SetupIniSection& section : flavor.setupIniSections) {
      if (!sections.insert(FoldKey(section.name)).second) Refuse("a setup.ini section is listed twice: ", section.name);
      if (section.items.empty()) Refuse("a setup.ini section has no items: ", section.name);
      // A new set for each section: the same item name may occur in two sections, but not twice in
      // one.
      std::set<std::u16string> items;
      for (const SetupIniItem& item : section.items)
        if (!items.insert(FoldKey(item.name)).second)
          Refuse("a setup.ini item is listed twice: ", "[" + section.name + "]" + item.name);
    }
    std::set<std::u16string> families;
    for (const OSVersionRestriction& entry : flavor.osRestrictions)
      if (!families.insert(FoldKey(entry.OSFamily)).second)
        Refuse("an OS restriction family is listed twice: ", entry.OSFamily);
  }

  void Flavors() {
    if (product_.flavors.IsEmpty()) Refuse("it has no flavors");
    std::set<std::u16string> ids;
    for (const FlavorInfo& flavor : product_.flavors) {
      // Folding makes "Pro" and "PRO" the same flavor.
      if (!ids.insert(FoldKey(flavor.id)).second) Refuse("a flavor is listed twice: ", flavor.id);
      Flavor(flavor);
    }
  }

 private:
  const ProductInfo& product_;
  std::string name_;
};

}  // namespace

// Flavors comes last because its selections refer to parts and providers, whose lists have been
// checked for duplicates by then.
void ProductInfo::CheckDefinition() const {
  Checker checker(*this);
  checker.Map(name, "the product name", true);
  checker.Map(description, "the product description", true);
  checker.Parts();
  checker.Providers();
  checker.Flavors();
}

}  // namespace KVX
