#include "deffile/ProductInfo.h"

#include <cstdio>

#include "deffile/DefFileInternal.h"
#include "platform/CodePage.h"
#include "platform/Files.h"
#include "platform/Modules.h"
#include "platform/Sync.h"
#include "platform/WinError.h"
#include "resources/StringIds.h"
#include "toolbox/DynamicLibrary.h"
#include "toolbox/Errors.h"
#include "toolbox/Strings.h"

namespace KVX {

using namespace VornToolbox;
using SP = VornToolbox::StrictPath;

namespace detail {

// A null b counts as an empty string, so null equals an empty a.
bool EqualNoCase(const std::string& a, const char* b) { return Win::CompareNoCase(a, b ? b : "") == 0; }
// Gives texts that differ in case the same key, for containers that compare keys exactly.
std::u16string FoldKey(const std::string& text) { return Win::FoldCase(text, Win::CP_ACP); }

}  // namespace detail

using detail::EqualNoCase;

// Feature states ---------------------------------------------------------------

FeatureState ParseFeatureState(const std::string& text) {
  // No text means default, the same as the word "default". The words are matched ignoring case, so
  // "LOCAL" is local; unknown text is an error.
  if (text.empty()) return FeatureState::default_;
  if (EqualNoCase(text, "absent")) return FeatureState::absent;
  if (EqualNoCase(text, "local")) return FeatureState::local;
  if (EqualNoCase(text, "default")) return FeatureState::default_;
  ReportError(InternalError, "Invalid feature state string '%s'; valid strings are '%s', '%s', '%s'", text.c_str(),
              "absent", "local", "default");
  return FeatureState::default_;
}

void FeatureStateToString(FeatureState state, std::string& out) {
  switch (state) {
    case FeatureState::absent: out = "absent"; return;
    case FeatureState::local: out = "local"; return;
    case FeatureState::default_: out = "default"; return;
  }
  // Reached for a value outside the enum, such as one cast from a number. out is left unchanged
  // then.
  ReportError(InternalError, "Invalid feature state enum value: %d", static_cast<int>(state));
}

// Lists ------------------------------------------------------------------------

template <class T>
void ModelList<T>::CheckIndexWith(const char* format, int index) const {
  // Valid indexes run from 0 to Size() - 1: with 3 entries, 2 passes and 3 is reported, and an
  // empty list refuses every index. The format must take two %d, the index first and the size
  // second. The template body is in this source file, so the CheckIndex wrappers that use it are
  // kept here too.
  if (index < 0 || index >= Size()) ReportError(InternalError, format, index, Size());
}

void PartList::CheckIndex(int index) const {
  CheckIndexWith("Invalid index %d passed to part list (list size is %d)", index);
}
void FlavorList::CheckIndex(int index) const {
  CheckIndexWith("Invalid index %d passed to flavor list (list size is %d)", index);
}
void ZulBaseProviderList::CheckIndex(int index) const {
  CheckIndexWith("Invalid index %d passed to ZUL baseline provider list (list size is %d)", index);
}
void PartSelectionList::CheckIndex(int index) const {
  CheckIndexWith("Invalid index %d passed to part selection list (list size is %d)", index);
}
void ZulBaseSelectionList::CheckIndex(int index) const {
  CheckIndexWith("Invalid index %d passed to ZUL baseline provider selection list (list size is %d)", index);
}

// Returns the first match or -1. The result needs testing before it is used as an index, since -1
// is refused by CheckIndex and not caught by operator[].
int PartList::FindByMSIName(const SP& name) const {
  for (int i = 0; i < Size(); ++i) {
    CheckIndex(i);
    if ((*this)[i].MSIName.Compare(name) == 0) return i;
  }
  return -1;
}

// Product codes come from the manifest, so parts read from a bare definition have empty ones. A
// null or empty code matches the first such part.
int PartList::FindByProductCode(const char* code) const {
  for (int i = 0; i < Size(); ++i) {
    CheckIndex(i);
    if (EqualNoCase((*this)[i].productCode, code)) return i;
  }
  return -1;
}

// Searches by the flag and doesn't assume index 0, so it also works for lists filled through Add.
int PartList::GetCorePartIndex() const {
  for (int i = 0; i < Size(); ++i) {
    CheckIndex(i);
    if ((*this)[i].isCore) return i;
  }
  return -1;
}

int ZulBaseProviderList::FindByMSIName(const SP& name) const {
  for (int i = 0; i < Size(); ++i) {
    CheckIndex(i);
    if ((*this)[i].MSIName.Compare(name) == 0) return i;
  }
  return -1;
}

int PartSelectionList::FindByMSIName(const SP& name) const {
  for (int i = 0; i < Size(); ++i) {
    CheckIndex(i);
    // GetPart reports an error for a selection without a part, so such an entry before the match
    // ends the search with an error, not with -1.
    if ((*this)[i].GetPart()->MSIName.Compare(name) == 0) return i;
  }
  return -1;
}

// An unknown id is an error and not a null result, so callers can use the reference directly. It
// points into the list and is lost when that flavor is removed.
FlavorInfo& FlavorList::GetFlavor(const char* id) {
  for (int i = 0; i < Size(); ++i) {
    CheckIndex(i);
    if ((*this)[i].HasId(id)) return (*this)[i];
  }
  ReportError(ImproperCall, "Flavor id '%s' does not exist.", id ? id : "");
  throw VornOutput::PrivateException();
}

// Parts and providers ------------------------------------------------------------

Part::Part() : MSIName(SP::KindFile), inputRoot(SP::KindDirectory), outputRoot(SP::KindDirectory) {}

// A null code is taken as empty and so matches a part whose upgrade code hasn't been read.
bool Part::HasUpgradeCode(const char* code) const { return EqualNoCase(upgradeCode, code); }

ZulBaseProvider::ZulBaseProvider()
    : MSIName(SP::KindFile), inputRoot(SP::KindDirectory), outputRoot(SP::KindDirectory) {}

// Selections ---------------------------------------------------------------------

Part* PartSelection::GetPart() const {
  // A selection may exist without a part, but using it that way is an error; callers needn't test
  // the result for null.
  if (!part) ReportError(InternalError, "PartSelection does not have a Part!");
  return part;
}

// Doesn't look for an entry of the same name. IsFeatureSubsetLocal takes the first one, so adding
// "A" as local and then "A" as absent leaves "A" local.
void PartSelection::AddFeatureSubset(const char* name, FeatureState state) {
  featureSubsets.push_back(FeatureStateEntry{name ? name : "", state});
}

// An entry with this exact name, case included, decides alone; defaultState counts only when there
// is none.
bool PartSelection::IsFeatureSubsetLocal(const char* name) const {
  const std::string wanted = name ? name : "";
  for (const FeatureStateEntry& entry : featureSubsets)
    if (entry.name == wanted) return entry.state == FeatureState::local;
  return defaultState == FeatureState::local;
}

namespace {
void CheckProvider(const ZulBaseProvider* provider) {
  if (!provider) ReportError(InternalError, "ZulBaseSelection does not have a ZulBaseProvider!");
}
}  // namespace

// An empty selection can't be copied: the error comes at the copy, close to its cause, and not at
// a later GetProvider.
ZulBaseSelection::ZulBaseSelection(const ZulBaseSelection& other) : provider(other.provider) {
  CheckProvider(provider);
}

ZulBaseSelection& ZulBaseSelection::operator=(const ZulBaseSelection& other) {
  // Checks the source before the assignment, so the target keeps its provider if the error is
  // raised.
  CheckProvider(other.provider);
  provider = other.provider;
  return *this;
}

ZulBaseProvider* ZulBaseSelection::GetProvider() const {
  CheckProvider(provider);
  return provider;
}

// Flavors ------------------------------------------------------------------------

EULAInfo::EULAInfo() : oemLicense(SP::KindFile) {}

bool EULAInfo::MeansNoLicence() const { return !isOEM && detail::FoldKey(id) == detail::FoldKey(NoLicenceId); }

// Resets these four members and leaves the rest, such as id, names and selections, as they are. As
// owner becomes null, GetProduct returns null until the flavor is attached to a list again.
void FlavorInfo::Init() {
  mediaCost = 0;
  visibleForDeployment = false;
  owner = nullptr;
  flavorPropertyValue = "1";
}

// Goes up two steps, from flavor to list to product; a flavor outside a list has no product.
ProductInfo* FlavorInfo::GetProduct() const { return owner ? owner->owner : nullptr; }

namespace {
// Without a product the language is 9, the same value GetName and GetDescription pass as their
// second choice.
LANGID DisplayLanguage(const ProductInfo* product) { return product ? product->displayLanguage : 9; }
}  // namespace

const std::string& FlavorInfo::GetName() const { return name.Get(DisplayLanguage(GetProduct()), 9); }
const std::string& FlavorInfo::GetDescription() const { return description.Get(DisplayLanguage(GetProduct()), 9); }

bool FlavorInfo::HasId(const char* text) const { return EqualNoCase(id, text); }

bool FlavorInfo::HasMissingParts() const {
  const ProductInfo* product = GetProduct();
  // Returns before touching the selections, so one without a part raises no error when nothing is
  // missing.
  if (!product || product->source.missingParts.empty()) return false;
  for (int i = 0; i < partSelections.Size(); ++i) {
    partSelections.CheckIndex(i);
    const Part* part = partSelections[i].GetPart();
    for (const std::string& code : product->source.missingParts)
      if (part->productCode == code) return true;
  }
  return false;
}

void FlavorInfo::AddOEMLicense(const char* path, LANGID language) {
  // A null or empty path adds no entry and is not an error.
  if (!path || !*path) return;
  EULAInfo eula;
  eula.isOEM = true;
  eula.language = language;
  eula.oemLicense.Assign(path, SP::KindFile);
  eulas.push_back(eula);
}

// Cache location -----------------------------------------------------------------

ProductCacheLocation::ProductCacheLocation() : productPath(SP::KindDirectory), userProductRoot(SP::KindDirectory) {}

void ProductCacheLocation::SetProductPath(const char* path) { productPath.Assign(path, SP::KindDirectory); }
void ProductCacheLocation::SetUserProductRoot(const char* path) { userProductRoot.Assign(path, SP::KindDirectory); }

namespace {
bool IsDirectory(const char* path) {
  const Win::DWORD attributes = Win::GetFileAttributesA(path);
  // INVALID_FILE_ATTRIBUTES has all bits set, the directory bit included, so without the first
  // test a missing path would pass as a directory.
  return attributes != Win::INVALID_FILE_ATTRIBUTES && (attributes & Win::FILE_ATTRIBUTE_DIRECTORY);
}
}  // namespace

// Forgets a cache location whose folder has gone. Both paths are cleared together, so no user root
// remains that belongs to a vanished product path. An empty productPath is left alone, and so is
// the user root beside it.
void ProductCacheLocation::Validate() {
  if (productPath.IsEmpty() || IsDirectory(detail::PathText(productPath))) return;
  productPath.Assign("", SP::KindDirectory);
  userProductRoot.Assign("", SP::KindDirectory);
}

// Source records -----------------------------------------------------------------

DistributionSourceInfo::DistributionSourceInfo()
    : location(SP::MustBeAbsolute | SP::KindDirectory), iniFile(SP::KindFile) {}

void DistributionSourceInfo::SetLocation(const char* path) { location.Assign(path, SP::KindDirectory); }

bool DistributionSourceInfo::IsAtLocation(const SP& path) const { return location.Compare(path) == 0; }

ProductSourceInfo::ProductSourceInfo() : productPath(SP::KindDirectory) {}

PartDependency& PartDependencyListBase::GetAt(int index) {
  // Stands before the cast to size_t, which would turn a negative index into a huge one.
  if (index < 0 || index >= Size())
    ReportError(InternalError, "Index %d passed to part depends list is invalid (list size is %d)", index, Size());
  return records[static_cast<size_t>(index)];
}

// Product ------------------------------------------------------------------------

ProductInfo::ProductInfo() : manifestPath(SP::KindFile) {
  // The lists need these links before the first read: they take the product's name for messages
  // and the product for path checks from them.
  parts.owner = this;
  flavors.owner = this;
  zulBaseProviders.owner = this;
  // Run at construction so that missing resources show up early; the answer isn't needed here.
  CheckDefFileResources();
}

bool ProductInfo::HasProductID(const char* id) const { return EqualNoCase(productID, id); }

// Uses the same IsCached choice as GetLocationText, so the path and the text shown for it describe
// the same place.
void ProductInfo::GetProductLocation(SP& out) const {
  out = IsCached() ? cacheLocation.userProductRoot : source.location;
}

void ProductInfo::GetLocationText(std::string& out) const {
  if (IsCached())
    LoadDefFileString(StringId::LocalCache, out);
  else
    out = source.title;
}

// Flavors "std" with a and b and "pro" with c give "{std}a;b{pro}c". The braces mark where a
// flavor begins, so nothing separates the groups; flavors without extra info are left out.
void ProductInfo::GetExtraFlavorInfo(std::string& out) const {
  out.clear();
  for (int i = 0; i < flavors.Size(); ++i) {
    flavors.CheckIndex(i);
    const FlavorInfo& flavor = flavors[i];
    if (flavor.extraFlavorInfo.empty()) continue;
    out += "{" + flavor.id + "}";
    for (size_t k = 0; k < flavor.extraFlavorInfo.size(); ++k) {
      // The separator goes before each value except the first, so none trails.
      if (k) out += ";";
      out += flavor.extraFlavorInfo[k];
    }
  }
}

// Module strings -----------------------------------------------------------------

bool CheckDefFileResources() {
  enum State { Untested, Missing, Present };
  // Shared by all products in the module: the probe runs once and later calls return its result.
  static State state = Untested;
  if (state != Untested) return state == Present;
  // Set before the probe, so a call made while the failure is being reported returns false at once
  // instead of probing and showing the message again.
  state = Missing;
  try {
    uint32_t size = 0;
    LoadStringFromResource(GetOwnModuleHandle(), StringId::DefFileResourceProbe, nullptr, &size, 9);
    // A size of 1 or less counts as no text, the same rule LoadDefFileString uses.
    if (size > 1) {
      state = Present;
      return true;
    }
    // Reported inside the try, so an empty string takes the same way out as a failed load.
    ReportWindowsError(Win::ERROR_RESOURCE_NAME_NOT_FOUND, "LoadString");
  } catch (...) {
    // Starts as an empty string, so the message can still be built if the module's name can't be
    // had.
    char module[1024] = "";
    Win::GetModuleFileNameA(GetOwnModuleHandle(), module, sizeof module);
    std::string text;
    Format(text,
           "Error: '%s' missing DefFileClasses resources! Project for DLL needs DefFileClasses in its resource "
           "includes.\n",
           module);
    Win::MessageBoxA(nullptr, text.c_str(), "DefFileClasses", Win::MB_OK | Win::MB_ICONERROR);
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
    // Must be called within the catch block, where the current exception is still there to be
    // handled.
    HandleException();
  }
  return false;
}

// Loads in two passes: the first call has no buffer and obtains the size, the second fills a
// buffer of that size. A string without text leaves out empty.
void LoadDefFileString(uint32_t id, std::string& out) {
  CheckDefFileResources();
  const uint16_t language = GetOutput()->GetLanguage();
  uint32_t size = 512;
  LoadStringFromResource(GetOwnModuleHandle(), id, nullptr, &size, language);
  out.clear();
  // Skips the second pass when there is no text, so no buffer is made for nothing.
  if (size > 1) {
    StringBufferWriter writer(out, size);
    LoadStringFromResource(GetOwnModuleHandle(), id, writer.Buffer(), &size, language);
  }
}

}  // namespace KVX
