// Reading source distributions from disk: `zqdist.id`, `zqsuite.xml` and the
// distribution's own ini file.
#include "deffile/DefFileXml.h"
#include "deffile/DistributionIni.h"
#include "deffile/ProductInfo.h"
#include "deffile/SafePaths.h"
#include "platform/Files.h"
#include "platform/Profile.h"
#include "toolbox/ErrorContext.h"
#include "toolbox/Errors.h"
#include "toolbox/Files.h"
#include "toolbox/Log.h"

namespace KVX {

using namespace VornToolbox;
using SP = VornToolbox::StrictPath;
using detail::PathText;

namespace {

constexpr const char* kVolumeSection = "Volume Id";
constexpr int kMaxVolume = 255;

// Works on a copy of directory, so the caller's path stays a directory path.
SP FileIn(const SP& directory, const char* name) {
  SP file(directory);
  file.Append(name, SP::KindFile);
  return file;
}

// The installed record of the distribution, when the system has one. A
// record that cannot be used is logged and left out: the disc stays readable.
bool LoadInstalledRecord(DistributionSourceInfo& record) {
  // Serves two purposes. The search arguments come from this copy, so they stay valid while record
  // is being overwritten, and a search that throws halfway can be undone from it.
  const DistributionSourceInfo saved = record;
  try {
    return record.FindInstalledDistribution(saved.DistPkgGUID.c_str(), saved.GUID.c_str(), saved.version,
                                            saved.language.c_str(), saved.volume);
  } catch (...) {
    // An abort must not be taken for an unreadable record, so it is requested again and checked
    // here before the warning path below is reached.
    if (HandleException() == AbortRequested) {
      RequestAbort();
      CheckAbort();
    }
  }
  AddMessageToDebugLog("WARNING! The installed record of distribution %s could not be read; its title is unavailable.",
                       saved.GUID.c_str());
  // The failed search may have changed some fields already. Putting the copy back keeps what was
  // read from the disc.
  record = saved;
  return false;
}

}  // namespace

// Fields are filled as they are read, so an error partway leaves this object partly loaded. The
// callers in this file therefore load into a new element of a local vector and hand it on after
// success.
void DistributionSourceInfo::LoadFromDistribution(const char* directory, bool useZQSysInfo) {
  AddMessageToDebugLog("Loading distribution information from path: %s", directory ? directory : "");
  VORN_GUARD("Error in %s (useZQSysInfo=%d)", "KVX::DistributionSourceInfo::LoadFromDistribution", useZQSysInfo);
  const SP root(directory ? directory : "", SP::KindDirectory | SP::MustBeAbsolute);
  const SP idFile = FileIn(root, "zqdist.id");
  const char* file = PathText(idFile);
  if (!FileExists(file)) ReportError(ImproperCall, "No Zqdist.id file found at specified path.");

  ReadIniString(file, kVolumeSection, "DistPackageGUID", DistPkgGUID);
  ReadIniString(file, kVolumeSection, "DistributionGUID", GUID);
  if (GUID.empty()) ReportError(BadInputData, "Zqdist.id file invalid - no GUID found.");
  std::string text;
  ReadIniString(file, kVolumeSection, "DistributionVersion", text);
  // The text is converted on assignment, and IsSet then tells whether a version came out of it.
  // One test thus covers a missing entry and a malformed one.
  version = text.c_str();
  if (!version.IsSet())
    ReportError(BadInputData, "Zqdist.id file invalid - distribution version not found or invalid.");
  ReadIniString(file, kVolumeSection, "DistributionLanguage", language);
  // A missing Volume entry gives the default 1. A value such as 0 or 256 falls outside 1 to 255
  // and is refused before it is stored.
  const int number = static_cast<int>(Win::GetPrivateProfileIntA(kVolumeSection, "Volume", 1, file));
  if (number < 1 || number > kMaxVolume)
    ReportError(BadInputData, "Source distribution '%s' has an invalid volume number %d (valid: 1 to %d).",
                PathText(root), number, kMaxVolume);
  volume = static_cast<int32_t>(number);

  title.clear();
  // Has to come after the GUIDs, version, language and volume are read, because the installed
  // record is looked up by them. With useZQSysInfo false the lookup is skipped altogether, and the
  // placeholder title is used, as it is when no record is found.
  if (!useZQSysInfo || !LoadInstalledRecord(*this)) title = "(Distribution Title Unavailable)";

  ReadIniString(file, kVolumeSection, "ExePath", text);
  // The ini file sits beside the executable under the same base name: an ExePath of Setup\Run.exe
  // gives Setup\Run.ini. The path is checked against the root before the extension changes, and an
  // empty one stays empty.
  iniFile.Assign(text.c_str(), SP::KindFile);
  CheckDistributionPath(PathText(root), iniFile);
  if (!iniFile.IsEmpty()) iniFile.ChangeFileExtension("ini");
  location = root;
}

// Results gather in a local vector and are swapped into out at the end, so an error leaves the
// caller's list as it was. On success the previous contents of out are replaced, not added to.
void DistributionSourceInfo::FindDistributions(std::vector<DistributionSourceInfo>& out, const char* directory,
                                               bool useZQSysInfo) {
  const SP root(directory ? directory : "", SP::KindDirectory | SP::MustBeAbsolute);
  std::vector<DistributionSourceInfo> found;
  // A zqdist.id in the folder itself takes precedence: the folder then counts as a single
  // distribution and a zqsuite.xml beside it is not read.
  if (FileExists(PathText(FileIn(root, "zqdist.id")))) {
    found.emplace_back().LoadFromDistribution(PathText(root), useZQSysInfo);
    out.swap(found);
    return;
  }
  const SP suite = FileIn(root, "zqsuite.xml");
  if (!FileExists(PathText(suite)))
    ReportError(BadInputData, "Input path does not contain a zqdist.id or zqsuite.xml file.");
  XmlFile document(detail::kXmlCodePage);
  document.Load(PathText(suite));
  for (XmlFileItem& distribution : xml::Items(document.rootItem, "distribution", 0, 0)) {
    // An entry carrying nonZQDistInfo is passed over, so its folders need no zqdist.id.
    if (!xml::Items(distribution, "nonZQDistInfo", 0, 1).empty()) continue;
    // Each inputRoot adds its own element to the result, so a distribution listing two folders
    // appears twice.
    for (XmlFileItem& input : xml::Items(distribution, "inputRoot", 0, 0)) {
      uint32_t distVolume = 1;
      input.HasAttribute("distVolume", distVolume);
      SP folder(xml::Text(input).c_str(), SP::KindDirectory);
      // The folder name comes from the suite file, so it is checked against the root before the
      // two are joined.
      CheckDistributionPath(PathText(root), folder);
      SP path(root);
      path.Append(PathText(folder), SP::KindDirectory);
      // An error in one folder, for example a missing zqdist.id, ends the whole search with that
      // error. No partial list is returned.
      found.emplace_back().LoadFromDistribution(PathText(path), useZQSysInfo);
    }
  }
  out.swap(found);
}

// Takes the first candidate that matches, in the order of the suite file. This object is assigned
// on a match alone, so a result of false leaves its old contents in place.
bool DistributionSourceInfo::FindAndLoadFromDistribution(const char* directory, const DistributionSourceInfo& wanted,
                                                         bool useZQSysInfo) {
  AddMessageToDebugLog("Locating distribution information in path: %s", directory ? directory : "");
  VORN_GUARD("Error in %s (useZQSysInfo=%d)", "KVX::DistributionSourceInfo::FindAndLoadFromDistribution", useZQSysInfo);
  std::vector<DistributionSourceInfo> found;
  FindDistributions(found, directory, useZQSysInfo);
  for (const DistributionSourceInfo& candidate : found) {
    if (!candidate.IsSameDistribution(wanted, false)) continue;
    *this = candidate;
    return true;
  }
  return false;
}

// Removes the part's path within the product from the end of its path on the distribution; what
// remains is the product's root. For bin\a.msi (9 characters) and Setup\bin\a.msi (15), cut is 6
// and out becomes Setup\. When both paths are equal, cut is 0 and the root is empty.
void ProductSourceInfo::ExtrapolateProductRoot(const SP& partPathInProduct, const SP& partPathOnDistribution, SP& out) {
  const std::string product = PathText(partPathInProduct);
  const std::string distribution = PathText(partPathOnDistribution);
  // The lengths are compared first because the subtraction below is unsigned and would wrap for a
  // product path longer than the distribution path.
  bool matches = product.size() <= distribution.size();
  size_t cut = 0;
  if (matches) {
    cut = distribution.size() - product.size();
    const SP tail(distribution.c_str() + cut, partPathOnDistribution.GetAttributes());
    // The tail must start a component: bin\a.msi is no tail of X\Xbin\a.msi.
    matches = tail.Compare(partPathInProduct) == 0 && (cut == 0 || distribution[cut - 1] == '\\');
  }
  if (!matches) {
    VORN_GUARD("Could not extrapolate product location on distribution because paths do not match");
    VORN_GUARD("Path of part on distribution: %s", PathText(partPathOnDistribution));
    ReportError(InternalError, "Path of part in product: %s", PathText(partPathInProduct));
  }
  out.Assign(distribution.substr(0, cut).c_str(), SP::KindDirectory);
}

namespace {

// The part's path relative to the product root, in the form ExtrapolateProductRoot expects as its
// first argument.
SP PartPathInProduct(const Part& part) {
  SP path(part.inputRoot, SP::KindDirectory);
  path.Append(PathText(part.MSIName), SP::KindFile);
  return path;
}

const Part& CorePart(const ProductInfo& product) {
  const int index = product.parts.GetCorePartIndex();
  product.parts.CheckIndex(index);
  return product.parts[index];
}

}  // namespace

// The core part stands for the whole product: if its product code is not found through the
// distribution's ini file, the result is false. Other absent parts don't cause a failure but are
// listed in missingParts.
bool ProductSourceInfo::LoadFromDistribution(const ProductInfo& product, const DistributionSourceInfo& distribution) {
  AddMessageToDebugLog("Looking for product information in distribution '%s' at path '%s'", distribution.title.c_str(),
                       PathText(distribution.location));
  SP ini(distribution.location);
  ini.Append(PathText(distribution.iniFile), SP::KindFile);
  const Part& core = CorePart(product);
  SP onDistribution(SP::KindFile);
  if (!FindPartOnDistribution(PathText(ini), onDistribution, core.productCode.c_str())) return false;
  SP root(SP::KindDirectory);
  ExtrapolateProductRoot(PartPathInProduct(core), onDistribution, root);
  std::vector<std::string> missing;
  FindMissingParts(PathText(ini), product, missing);
  // The cast limits this assignment to the base class fields; productPath and missingParts follow
  // separately. All lookups that can fail are done by now, so an error in them leaves the object
  // unchanged.
  static_cast<DistributionSourceInfo&>(*this) = distribution;
  productPath = root;
  missingParts.swap(missing);
  return true;
}

// The first distribution that holds the core part wins, and later ones are not examined. The
// installed records are consulted, so titles can be filled in.
bool ProductSourceInfo::FindAndLoadFromPath(const ProductInfo& product, const char* directory) {
  std::vector<DistributionSourceInfo> found;
  DistributionSourceInfo::FindDistributions(found, directory, true);
  for (const DistributionSourceInfo& distribution : found)
    if (LoadFromDistribution(product, distribution)) return true;
  return false;
}

void ProductInfo::SetDistributionPath(const char* path) {
  const char* text = path ? path : "";
  const std::string productName = GetName();
  VORN_GUARD("%s: Error setting disrtibution path '%s' for product '%s'.", "KVX::ProductInfo::SetDistributionPath",
             text, productName.c_str());
  if (IsCached())
    ReportError(ImproperCall,
                "Product has been cached. Do not call SetDistributionPath for products that have been "
                "cached.");
  if (!*text || !SP(text, SP::KindDirectory).IsAbsolute())
    ReportError(ImproperCall, "     Distribution path must be an absolute path: '%s'", text);
  // The search fills this separate object, and source is touched after it has succeeded.
  ProductSourceInfo found;
  if (!found.FindAndLoadFromPath(*this, text)) ReportError(BadInputData, "Input path does not contain the product.");
  static_cast<DistributionSourceInfo&>(source) = found;
  source.productPath = found.productPath;
  source.missingParts = found.missingParts;
}

}  // namespace KVX
