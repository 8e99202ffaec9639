// WBBuild: the products into their volume folders, the merged database, the
// setup ini files, the volume marks and the licence texts.
#include <algorithm>
#include <memory>
#include <set>

#include "deffile/PartCopy.h"
#include "deffile/ProductInfo.h"
#include "deffile/SafePaths.h"
#include "deffile/VolumeLabel.h"
#include "kits/builder/Distribution.h"
#include "kits/builder/IniText.h"
#include "kits/builder/MergedDatabase.h"
#include "kits/builder/PartRows.h"
#include "kits/common/Names.h"
#include "platform/Files.h"
#include "toolbox/ErrorContext.h"
#include "toolbox/Errors.h"
#include "toolbox/Files.h"
#include "toolbox/Log.h"
#include "toolbox/Strings.h"
#include "toolbox/XmlFile.h"

namespace VornBuilder {

namespace {

using VornToolbox::ReportError;
using VornToolbox::StrictPath;

const char SetupIniName[] = "setup.ini";
const char SetupExeName[] = "setup.exe";
const char DefaultLicenceFolder[] = "license";
// Sections of setup.ini the builder writes itself.
const char* const OwnSections[] = {"Distribution", "Merged", "Products", "Volumes", "Licenses", "Parts"};

// The kind describes the appended piece; the folder is always taken as a directory. An empty
// relative text yields the folder itself, so optional pieces such as a part's output root need no
// test by the callers.
StrictPath Join(const StrictPath& folder, const std::string& relative, uint32_t kind) {
  StrictPath out(folder, StrictPath::KindDirectory);
  if (!relative.empty()) out.Append(relative.c_str(), kind);
  return out;
}

// A missing file is no failure here, but one that exists and cannot be deleted is reported.
void DeleteIfThere(const StrictPath& file) {
  if (VornToolbox::FileExists(file.GetText()) && !Win::DeleteFileA(file.GetText()))
    VornToolbox::ReportLastWindowsError("DeleteFile");
}

void WriteWhole(const StrictPath& file, const std::string& text) {
  if (!Win::WriteWholeFileAtomic(file.GetText(), text)) VornToolbox::ReportLastWindowsError("WriteFile");
}

std::string NewGuid() {
  char guid[64];
  VornToolbox::CreateGuidString(guid);
  return guid;
}

// One selected part as the distribution holds it.
struct BuiltPart {
  std::string relativePath;  // of its database, from the volume's root
  std::string databasePath;  // of its database in the volume
  std::string section;       // in Parts of its volume's setup.ini
  std::string productCode;
  const KVX::Part* part = nullptr;
};

// info is held by pointer so that the ProductInfo keeps its address when the BuiltProduct is moved
// into products_; flavor is taken from it and would otherwise be left pointing at the old place.
// settings borrows the entry in the Distribution.
struct BuiltProduct {
  const Product* settings = nullptr;
  std::unique_ptr<KVX::ProductInfo> info;
  KVX::FlavorInfo* flavor = nullptr;
  StrictPath source{StrictPath::KindDirectory};
  StrictPath folder{StrictPath::KindDirectory};
  std::vector<BuiltPart> parts;
};

}  // namespace

class BuildRun {
 public:
  explicit BuildRun(const Distribution& distribution) : d_(distribution) {}
  void Run();

 private:
  void CheckSettings() const;
  StrictPath VolumeRoot(int volume) const;
  StrictPath VolumeMark(int volume) const;
  void LoadProducts();
  bool FoldersApart() const;
  void CopyProducts(PartReader& reader);
  void CopyProduct(BuiltProduct& product);
  void CopyPart(BuiltProduct& product, const char* kind, const char* heading, const StrictPath& msiName,
                const KVX::InputPath& inputRoot, const StrictPath& outputRoot, const std::vector<StrictPath>& files);
  void WriteMerged(const std::string& path, PartReader& reader);
  void CopyLicences();
  void CopySetupProgram() const;
  void CopyLicence(const StrictPath& from, const StrictPath& folder);
  void ComposeSetupIni(IniText& ini) const;
  void ComposeFlavorSections(IniText& ini) const;
  void ComposeParts(IniText& ini, int volume) const;
  std::string ComposeVolumeMark(int volume) const;

  // Borrowed, not copied: the distribution must outlive the run, and its product list must not
  // change meanwhile, since BuiltProduct::settings points into it.
  const Distribution& d_;
  std::vector<BuiltProduct> products_;
  // The highest volume number in use, at least 1. Products on volumes 1 and 3 give 3, so volume 2
  // also gets a setup.ini, a mark and a row in ZQDistVolume.
  int volumeCount_ = 1;
  // Made once for each run and written both to volume 1's setup.ini and to the mark of each
  // volume, so that the volumes of one build can be matched to each other.
  std::string packageGuid_ = NewGuid();
  std::string licenceFolder_;
  std::vector<std::string> licences_;  // relative to volume 1
};

void BuildRun::Run() {
  CheckSettings();
  VornToolbox::AddMessageToDebugLog("    [VORNBUILD]  Building the distribution in %s", d_.outputRoot_.c_str());
  StrictPath mergedFolder = Join(VolumeRoot(1), d_.mergedOutputPath_, StrictPath::KindDirectory);
  StrictPath merged = Join(mergedFolder, d_.mergedName_, StrictPath::KindFileName);
  StrictPath temporary = Join(mergedFolder, d_.mergedName_ + ".kvxtmp", StrictPath::KindFileName);
  for (const Product& settings : d_.products_) volumeCount_ = std::max(volumeCount_, settings.volume);
  // A failed build leaves no merged database and no volume mark behind, not
  // even older ones.
  DeleteIfThere(merged);
  for (int n = 1; n <= volumeCount_; ++n) DeleteIfThere(VolumeMark(n));
  LoadProducts();
  PartReader reader;
  CopyProducts(reader);
  try {
    VornToolbox::CheckAbort();
    DeleteIfThere(temporary);
    VornToolbox::CreateDirectoryRecurse(mergedFolder.GetText());
    WriteMerged(temporary.GetText(), reader);
    VornToolbox::CheckAbort();
    CopyLicences();
    std::vector<std::pair<StrictPath, std::string>> files, marks;
    for (int n = 1; n <= volumeCount_; ++n) {
      IniText ini;
      if (n == 1) ComposeSetupIni(ini);
      ComposeParts(ini, n);
      files.emplace_back(Join(VolumeRoot(n), SetupIniName, StrictPath::KindFileName), ini.Text());
      marks.emplace_back(VolumeMark(n), ComposeVolumeMark(n));
    }
    for (int n = 1; n <= volumeCount_; ++n) VornToolbox::CreateDirectoryRecurse(VolumeRoot(n).GetText());
    CopySetupProgram();
    for (auto& [file, text] : files) WriteWhole(file, text);
    VornToolbox::CheckAbort();
    if (!Win::MoveFileExA(temporary.GetText(), merged.GetText(), Win::MOVEFILE_REPLACE_EXISTING))
      VornToolbox::ReportLastWindowsError("MoveFileEx");
    // Last: a volume reads as a distribution only once the rest is written.
    for (auto& [file, text] : marks) WriteWhole(file, text);
  } catch (...) {
    // The build's own failure is the one reported.
    Win::DeleteFileA(temporary.GetText());
    for (int n = 1; n <= volumeCount_; ++n) Win::DeleteFileA(VolumeMark(n).GetText());
    throw;
  }
  VornToolbox::AddMessageToDebugLog("    [VORNBUILD]  Done: %d volume(s), %d product(s)", volumeCount_,
                                    static_cast<int>(products_.size()));
}

// Checks just the settings that have no fallback. The labels, the licence folders, the setup
// program and the default language may stay unset, and the code using them handles that. For the
// merged language 0 means unset, since its setter refuses 0.
void BuildRun::CheckSettings() const {
  const std::pair<const char*, const std::string*> required[] = {{"output root", &d_.outputRoot_},
                                                                 {"distribution GUID", &d_.guid_},
                                                                 {"distribution version", &d_.version_},
                                                                 {"ini template path", &d_.iniTemplatePath_},
                                                                 {"merged database folder", &d_.mergedOutputPath_},
                                                                 {"merged database name", &d_.mergedName_}};
  for (auto& [what, value] : required)
    if (value->empty()) ReportError(VornToolbox::IncorrectCallOrder, "WBBuild: the %s was not set.", what);
  if (d_.mergedLanguage_ == 0)
    ReportError(VornToolbox::IncorrectCallOrder, "WBBuild: the %s was not set.", "merged database language");
}

StrictPath BuildRun::VolumeMark(int volume) const {
  return Join(VolumeRoot(volume), d_.volumeMarkName_, StrictPath::KindFileName);
}

// Takes the volume's folder from the output root and the label formatted for its number. It does
// not depend on volumeCount_, so Run may call it for volume 1 before the products are loaded.
StrictPath BuildRun::VolumeRoot(int volume) const {
  StrictPath root(d_.outputRoot_.c_str(), StrictPath::KindDirectory);
  std::string label = KVX::FormatVolumeLabel(d_.volumeLabelDefault_, static_cast<uint32_t>(volume));
  return Join(root, label, StrictPath::KindDirectory);
}

void BuildRun::LoadProducts() {
  VornToolbox::XmlReader reader;
  for (const Product& settings : d_.products_) {
    VornToolbox::CheckAbort();
    BuiltProduct product;
    product.settings = &settings;
    product.info.reset(new KVX::ProductInfo);
    product.info->displayLanguage = static_cast<Win::LANGID>(d_.mergedLanguage_);
    {
      VORN_GUARD("Error loading the manifest '%s'.", settings.manifestPath.c_str());
      product.info->LoadManifestOrDefinition(reader, settings.manifestPath.c_str());
      product.flavor = &product.info->flavors.GetFlavor(settings.flavorId.c_str());
    }
    product.source.Assign(settings.sourceDirectory.c_str(), StrictPath::KindDirectory);
    product.folder = Join(VolumeRoot(settings.volume), settings.destinationDirectory, StrictPath::KindDirectory);
    if (!product.flavor->beautification.empty())
      VornToolbox::AddMessageToDebugLog(
          "WARNING! The %d beautification statement(s) of flavor '%s' of product '%s' are not run.",
          static_cast<int>(product.flavor->beautification.size()), product.flavor->id.c_str(),
          product.info->GetName().c_str());
    products_.push_back(std::move(product));
  }
}

// Whether no product's folder is another's or lies inside it: then no copy
// writes into the folder of a product copied before it.
bool BuildRun::FoldersApart() const {
  std::vector<std::string> folders;
  for (const BuiltProduct& product : products_) folders.push_back(Kits::FoldCase(product.folder.GetText()));
  std::sort(folders.begin(), folders.end());
  // Sorted, the folders inside one follow it: neighbours show every one.
  for (size_t i = 1; i < folders.size(); ++i)
    if (folders[i].compare(0, folders[i - 1].size(), folders[i - 1]) == 0) return false;
  return true;
}

// The reader reads each product's databases while the next ones are copied,
// when no later copy can change them; otherwise once every copy is made.
void BuildRun::CopyProducts(PartReader& reader) {
  const bool apart = FoldersApart();
  auto read = [&reader](const BuiltProduct& product) {
    for (const BuiltPart& part : product.parts) reader.Add(part.databasePath);
  };
  uint32_t count = static_cast<uint32_t>(products_.size());
  for (uint32_t i = 0; i < count; ++i) {
    BuiltProduct& product = products_[i];
    std::string text = "Copying " + product.info->GetName();
    VornToolbox::SetProgress(i, count, 0, text.c_str());
    VornToolbox::CheckAbort();
    CopyProduct(product);
    if (apart) read(product);
  }
  if (!apart)
    for (const BuiltProduct& product : products_) read(product);
  VornToolbox::SetProgress(count, count, 0, "Writing the merged database");
}

// A product already in its folder (copied there by the caller) stays as it
// is; one elsewhere is copied, its selected parts and providers only.
void BuildRun::CopyProduct(BuiltProduct& product) {
  bool inPlace = product.source.Compare(product.folder) == 0;
  if (!inPlace) VornToolbox::CreateDirectoryRecurse(product.folder.GetText());
  for (auto& selection : product.flavor->partSelections) {
    const KVX::Part& part = *selection.GetPart();
    KVX::CheckContainedPath(product.info.get(), part.MSIName);
    if (!inPlace) CopyPart(product, "part", "Copying part", part.MSIName, part.inputRoot, part.outputRoot, part.files);
    BuiltPart built;
    built.part = &part;
    StrictPath relative(product.settings->destinationDirectory.c_str(), StrictPath::KindDirectory);
    relative = Join(relative, part.outputRoot.GetText(), StrictPath::KindDirectory);
    relative.Append(part.MSIName.GetText(), StrictPath::KindFile);
    built.relativePath = relative.GetText();
    StrictPath database = Join(product.folder, part.outputRoot.GetText(), StrictPath::KindDirectory);
    database.Append(part.MSIName.GetText(), StrictPath::KindFile);
    built.databasePath = database.GetText();
    product.parts.push_back(std::move(built));
  }
  if (inPlace) return;
  for (auto& selection : product.flavor->zulBaseSelections) {
    const KVX::ZulBaseProvider& provider = *selection.GetProvider();
    CopyPart(product, "zul baseline provider", "Copying ZUL baseline provider", provider.MSIName, provider.inputRoot,
             provider.outputRoot, provider.files);
  }
}

// A part whose database lies at source + output root + name is laid out as
// in a product folder; otherwise its input root is taken from the source.
void BuildRun::CopyPart(BuiltProduct& product, const char* kind, const char* heading, const StrictPath& msiName,
                        const KVX::InputPath& inputRoot, const StrictPath& outputRoot,
                        const std::vector<StrictPath>& files) {
  VornToolbox::CheckAbort();
  // With output root Core and database core.msi, the presence of Core\core.msi below the source
  // decides that the source already has the layout of a finished product folder.
  StrictPath laidOut = Join(product.source, outputRoot.GetText(), StrictPath::KindDirectory);
  laidOut.Append(msiName.GetText(), StrictPath::KindFile);
  if (!VornToolbox::FileExists(laidOut.GetText())) {
    KVX::CopyPartFiles(*product.info, {kind, heading, msiName, inputRoot, outputRoot, files}, product.source,
                       product.folder);
    return;
  }
  // The output root serves as input root too, so files are read from the same relative folder they
  // are written to. The part's own inputRoot is not used in this case.
  KVX::InputPath folderRoot(StrictPath::KindDirectory);
  folderRoot.Assign(outputRoot.GetText(), StrictPath::KindDirectory);
  KVX::CopyPartFiles(*product.info, {kind, heading, msiName, folderRoot, outputRoot, files}, product.source,
                     product.folder);
}

void BuildRun::WriteMerged(const std::string& path, PartReader& reader) {
  MergedDatabase merged(path, d_.mergedLanguage_);
  size_t read = 0;
  for (size_t i = 0; i < products_.size(); ++i) {
    BuiltProduct& product = products_[i];
    const int number = static_cast<int>(i + 1);
    const Product& settings = *product.settings;
    for (size_t j = 0; j < product.parts.size(); ++j) {
      VornToolbox::CheckAbort();
      BuiltPart& built = product.parts[j];
      PartRows rows = reader.Take(read++);
      merged.AddPartRows(rows, built.relativePath);
      built.productCode = built.part->productCode.empty() ? rows.productCode : built.part->productCode;
      built.section = "Part" + std::to_string(number) + "." + std::to_string(j + 1);
      merged.AddOwnRow("ZQDistPart", {number, static_cast<int>(j + 1), built.part->MSIName.GetText(), built.productCode,
                                      built.relativePath, built.section});
    }
    merged.AddOwnRow("ZQDistProduct", {number, product.info->productID, settings.flavorId, settings.volume,
                                       settings.destinationDirectory, settings.manifestPath});
    int sequence = 0;
    for (auto& [feature, state] : settings.featureStates)
      merged.AddOwnRow("ZQDistFeatureState", {number, ++sequence, feature, state});
    sequence = 0;
    for (auto& [name, value] : settings.properties)
      merged.AddOwnRow("ZQDistProperty", {number, ++sequence, name, value});
  }
  for (int n = 1; n <= volumeCount_; ++n)
    merged.AddOwnRow("ZQDistVolume", {n, KVX::FormatVolumeLabel(d_.volumeLabelDefault_, static_cast<uint32_t>(n)),
                                      KVX::FormatVolumeLabel(d_.diskLabelDefault_, static_cast<uint32_t>(n))});
  merged.Finish();
}

// Licence agreements of the flavors: a text named by its id in the licence
// folder, or the OEM licence file itself; each name once. A flavor without a
// licence says so with the id "None", which names no text.
void BuildRun::CopyLicences() {
  licenceFolder_ = d_.eulaOutputRoot_.empty() ? DefaultLicenceFolder : d_.eulaOutputRoot_;
  StrictPath folder = Join(VolumeRoot(1), licenceFolder_, StrictPath::KindDirectory);
  for (BuiltProduct& product : products_) {
    for (const KVX::EULAInfo& eula : product.flavor->eulas) {
      VornToolbox::CheckAbort();
      if (eula.isOEM) {
        if (eula.oemLicense.IsP4())
          ReportError(VornToolbox::InternalError, "Manifest error! KVX found a P4 path in the OEM licence of %s",
                      product.info->GetName().c_str());
        StrictPath file(StrictPath::KindFile);
        std::string ignored;
        eula.oemLicense.Resolve(product.source.GetText(), file, ignored);
        CopyLicence(file, folder);
        continue;
      }
      if (eula.MeansNoLicence()) continue;
      if (!Win::IsValidComponentName(eula.id))
        ReportError(VornToolbox::BadInputData, "Licence id '%s' of product '%s' is not a file name.", eula.id.c_str(),
                    product.info->GetName().c_str());
      if (d_.eulaInputRoot_.empty()) {
        VornToolbox::AddMessageToDebugLog("WARNING! No licence folder is set; licence '%s' is left out.",
                                          eula.id.c_str());
        continue;
      }
      bool found = false;
      VornToolbox::FileSearch search(d_.eulaInputRoot_.c_str(), (eula.id + "*").c_str());
      const std::string id = Kits::FoldCase(eula.id);
      while (search.Find(VornToolbox::FileSearch::FilesOnly)) {
        std::string name = Kits::FoldCase(search.findData.cFileName);
        if (name != id && name.compare(0, id.size() + 1, id + ".") != 0) continue;
        found = true;
        CopyLicence(search.foundPath, folder);
      }
      if (!found)
        ReportError(VornToolbox::DataNotFound, "Licence text '%s' was not found in %s.", eula.id.c_str(),
                    d_.eulaInputRoot_.c_str());
    }
  }
}

// The first file of a name wins: a later one, even from another product and with other contents,
// is skipped without a message. Names are compared without regard to case, as Windows file names
// are.
void BuildRun::CopyLicence(const StrictPath& from, const StrictPath& folder) {
  StrictPath name(from, StrictPath::KindFile);
  std::string text = name.GetText();
  // Without a separator find_last_of returns npos, and adding 1 wraps to 0, so the whole text is
  // the name.
  std::string fileName = text.substr(text.find_last_of("\\/:") + 1);
  // Cuts the folder and its backslash off the stored path: with the folder "license",
  // license\std.rtf is read from index 8, which leaves std.rtf.
  for (const std::string& known : licences_)
    if (VornToolbox::CompareNoCase(known.substr(licenceFolder_.size() + 1).c_str(), fileName.c_str()) == 0) return;
  VornToolbox::CreateDirectoryRecurse(folder.GetText());
  StrictPath target = Join(folder, fileName, StrictPath::KindFileName);
  VornToolbox::CopyFileIgnoreAttribs(from.GetText(), target.GetText(), false);
  licences_.push_back(licenceFolder_ + "\\" + fileName);
}

// The setup program goes to volume 1 unless the caller put it there.
void BuildRun::CopySetupProgram() const {
  // With no path given nothing is copied, yet setup.ini and the marks name setup.exe all the same;
  // the caller is then expected to place it.
  if (d_.exeSourcePath_.empty()) return;
  StrictPath source(d_.exeSourcePath_.c_str(), StrictPath::KindFile);
  StrictPath target = Join(VolumeRoot(1), SetupExeName, StrictPath::KindFileName);
  // Tested before the comparison with the target, so a program said to be in place already must
  // exist as well.
  if (!VornToolbox::FileExists(source.GetText()))
    ReportError(VornToolbox::DataNotFound, "The setup program was not found: %s", source.GetText());
  // Skips copying the file onto itself. Otherwise the copy is named setup.exe, whatever the source
  // is called.
  if (source.Compare(target) != 0) VornToolbox::CopyFileIgnoreAttribs(source.GetText(), target.GetText(), false);
}

// Starts from the template's text and adds the builder's sections, then those of the flavors. The
// counted lists all start at 1, and their Count item gives the last number to read.
void BuildRun::ComposeSetupIni(IniText& ini) const {
  std::string templ;
  if (!Win::ReadWholeFile(d_.iniTemplatePath_, templ)) VornToolbox::ReportLastWindowsError("ReadFile");
  // FF FE is the byte order mark of little-endian UTF-16. The casts matter where char is signed:
  // the byte FF would be -1 there and never equal 0xFF.
  if (templ.size() >= 2 && static_cast<unsigned char>(templ[0]) == 0xFF && static_cast<unsigned char>(templ[1]) == 0xFE)
    ReportError(VornToolbox::BadInputData, "The ini template %s is UTF-16 text, which the builder does not extend.",
                d_.iniTemplatePath_.c_str());
  ini = IniText(templ);
  // 0 means that no default was set; the merged language then serves as both.
  const int defaultLanguage = d_.mergedDefaultLanguage_ ? d_.mergedDefaultLanguage_ : d_.mergedLanguage_;
  ini.Section("Distribution", "distribution");
  ini.Item("DistributionGUID", d_.guid_, "distribution");
  ini.Item("DistributionVersion", d_.version_, "distribution");
  ini.Item("DistPackageGUID", packageGuid_, "distribution");
  ini.Item("Language", d_.mergedLanguage_);
  ini.Item("Volumes", volumeCount_);
  ini.Item("Setup", SetupExeName, "distribution");
  ini.Section("Merged", "distribution");
  // Relative to volume 1, so the distribution can be moved as a whole. The temporary path lives
  // until the end of the statement, which keeps its text valid during the call.
  ini.Item("Path",
           Join(StrictPath(d_.mergedOutputPath_.c_str(), StrictPath::KindDirectory), d_.mergedName_,
                StrictPath::KindFileName)
               .GetText(),
           "merged database path");
  ini.Item("Language", d_.mergedLanguage_);
  ini.Item("DefaultLanguage", defaultLanguage);
  ini.Section("Products", "distribution");
  ini.Item("Count", static_cast<long long>(products_.size()));
  for (size_t i = 0; i < products_.size(); ++i) {
    const BuiltProduct& product = products_[i];
    // Product2, Product2Flavor, Product2Volume and Product2Path describe the second product, the
    // same one that has number 2 in ZQDistProduct.
    std::string key = "Product" + std::to_string(i + 1);
    ini.Item(key, product.info->productID, "product id");
    ini.Item(key + "Flavor", product.settings->flavorId, "flavor id");
    ini.Item(key + "Volume", product.settings->volume);
    ini.Item(key + "Path", product.settings->destinationDirectory, "destination");
  }
  ini.Section("Volumes", "distribution");
  ini.Item("Count", volumeCount_);
  for (int n = 1; n <= volumeCount_; ++n) {
    std::string key = "Volume" + std::to_string(n);
    ini.Item(key, KVX::FormatVolumeLabel(d_.volumeLabelDefault_, static_cast<uint32_t>(n)), "volume label");
    ini.Item(key + "DiskLabel", KVX::FormatVolumeLabel(d_.diskLabelDefault_, static_cast<uint32_t>(n)), "disk label");
  }
  ini.Section("Licenses", "distribution");
  ini.Item("Count", static_cast<long long>(licences_.size()));
  for (size_t i = 0; i < licences_.size(); ++i) ini.Item("License" + std::to_string(i + 1), licences_[i], "licence");
  // Comes last, so the builder's own sections stand before those taken from the manifests.
  ComposeFlavorSections(ini);
}

// The flavors' own sections, each name once: items of a section named again
// join it, a key named again keeps its first value.
void BuildRun::ComposeFlavorSections(IniText& ini) const {
  // items keeps the order in which the keys were first named, for writing; keys holds the same
  // names with case folded, for finding repeats.
  struct Section {
    std::string name;
    std::vector<std::pair<std::string, std::string>> items;
    std::set<std::string> keys;
  };
  std::vector<Section> sections;
  std::set<std::string> reserved;
  // The names of all parts of all products are gathered before any flavor section is checked. A
  // section of the first product thus cannot take the name of a part of the second, such as
  // Part2.1.
  for (const char* own : OwnSections) reserved.insert(Kits::FoldCase(own));
  for (const BuiltProduct& product : products_)
    for (const BuiltPart& part : product.parts) reserved.insert(Kits::FoldCase(part.section));
  for (const BuiltProduct& product : products_) {
    for (const KVX::SetupIniSection& section : product.flavor->setupIniSections) {
      if (reserved.count(Kits::FoldCase(section.name)))
        ReportError(VornToolbox::BadInputData, "The setup.ini section '%s' of product '%s' is one the builder writes.",
                    section.name.c_str(), product.info->GetName().c_str());
      // Found anew for each manifest section and not kept, because adding to the vector may move
      // its elements.
      Section* into = nullptr;
      for (Section& s : sections)
        if (Kits::FoldCase(s.name) == Kits::FoldCase(section.name)) into = &s;
      if (!into) into = &sections.emplace_back(Section{section.name, {}, {}});
      // insert reports true just for a name not seen before. If one product gives Timeout=10 and a
      // later one TIMEOUT=20, the 10 stays.
      for (const KVX::SetupIniItem& item : section.items)
        if (into->keys.insert(Kits::FoldCase(item.name)).second) into->items.emplace_back(item.name, item.value);
    }
  }
  // Sections are written in the order they were first named, with the spelling used there.
  for (const Section& section : sections) {
    ini.Section(section.name, "manifest's setup.ini section");
    for (auto& [key, value] : section.items) ini.Item(key, value, "manifest's setup.ini section");
  }
}

// Lists the volume's parts first and describes them in a second pass, since items belong to the
// section begun last and the Parts list must be complete before a part's section starts. A volume
// without products still gets its Parts heading.
void BuildRun::ComposeParts(IniText& ini, int volume) const {
  ini.Section("Parts", "distribution");
  for (const BuiltProduct& product : products_)
    if (product.settings->volume == volume)
      for (const BuiltPart& part : product.parts) ini.Item(part.section, part.part->MSIName.GetText(), "part");
  for (size_t i = 0; i < products_.size(); ++i) {
    const BuiltProduct& product = products_[i];
    if (product.settings->volume != volume) continue;
    for (const BuiltPart& part : product.parts) {
      ini.Section(part.section, "part");
      ini.Item("ProductCode", part.productCode, "product code");
      ini.Item("Path", part.relativePath, "part path");
      // Counted over the whole distribution, not within the volume: a volume holding just the
      // third product says 3, which leads to Product3 in volume 1's setup.ini.
      ini.Item("Product", static_cast<long long>(i + 1));
    }
  }
}

// The marks of one build differ in the Volume item alone; the shared package GUID ties them
// together.
std::string BuildRun::ComposeVolumeMark(int volume) const {
  IniText mark;
  mark.Section("Volume Id", "volume mark");
  mark.Item("DistPackageGUID", packageGuid_, "volume mark");
  mark.Item("DistributionGUID", d_.guid_, "volume mark");
  mark.Item("DistributionVersion", d_.version_, "volume mark");
  mark.Item("DistributionLanguage", d_.mergedLanguage_);
  mark.Item("Volume", volume);
  mark.Item("ExePath", SetupExeName, "volume mark");
  return mark.Text();
}

// Each call works on a fresh BuildRun, so building twice starts with empty lists and a new package
// GUID, while the settings stay as they are.
void Distribution::Build() const {
  RequireOpen();
  BuildRun(*this).Run();
}

}  // namespace VornBuilder
