// mkdist: lays out source distributions of products described by product
// files (ini). Each part's installer database and cabinet are written by the
// MSI kit from the template of the data folder; what the kit does not write
// (more features, part dependencies) goes in through the installer layer.
// Every distribution folder gets its zqdist.id and setup.ini, so that it
// reads as a source distribution whose product folders hold each part under
// its output root.
//
//   mkdist DATA_DIR FILES_DIR OUT_DIR PRODUCT.ini...
//
// A product file:
//   [Product]   Name, Manufacturer, Version, InstallDir (below Program
//               Files), Folder (in the distribution), Parts (names, ",")
//   [Distribution]  Root (folder under OUT_DIR), GUID, Version, Package
//   [<part>]    MSIName, Cabinet, OutputRoot, ProductCode, UpgradeCode
//   [<part>.Features]      name=title (children of MainFeature)
//   [<part>.Files]         key=feature;folder;source (below FILES_DIR)
//   [<part>.Dependencies]  key=feature;upgrade code;min;max;attributes
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "RoVavOvovOdi.h"
#include "msidb/InstallerError.h"
#include "msidb/MsiObjects.h"
#include "platform/Files.h"
#include "platform/Profile.h"

namespace {

namespace fs = std::filesystem;

// Thrown through Fail and caught in main, which prints the text after "mkdist: " and exits with 1.
// It does not derive from std::exception, so it needs its own catch clause there.
struct Failure {
  std::string text;
};

[[noreturn]] void Fail(const std::string& text) { throw Failure{text}; }

// Turns a non-zero result of a kit call into a Failure that carries the call's name and number, so
// a result of 5 from zmdkOpen reads "zmdkOpen returned 5". Wrap each kit call whose failure must
// stop the run.
void Kit(int result, const char* call) {
  if (result != 0) Fail(std::string(call) + " returned " + std::to_string(result));
}

// A product file, read through the platform's profile functions.
class ProductFile {
 public:
  explicit ProductFile(const std::string& hostPath) : path_(Win::HostToWindows(hostPath)), host_(hostPath) {
    // Checked here because Get and Entries ignore what the profile functions return; without this
    // a wrong path would show up only as a missing key.
    if (!fs::is_regular_file(hostPath)) Fail("no product file " + hostPath);
  }

  std::string Get(const std::string& section, const char* key, bool required = true) const {
    std::vector<char> buffer(4096);
    Win::GetPrivateProfileStringA(section.c_str(), key, "", buffer.data(), static_cast<Win::DWORD>(buffer.size()),
                                  path_.c_str());
    std::string value = buffer.data();
    // The default passed above is "", so an absent key and a key with an empty value look the same
    // here, and both fail when the value is required.
    if (required && value.empty()) Fail(host_ + ": [" + section + "] " + key + " is missing");
    return value;
  }

  // The section's entries in file order.
  std::vector<std::pair<std::string, std::string>> Entries(const std::string& section) const {
    std::vector<char> buffer(1 << 16);
    Win::GetPrivateProfileSectionA(section.c_str(), buffer.data(), static_cast<Win::DWORD>(buffer.size()),
                                   path_.c_str());
    std::vector<std::pair<std::string, std::string>> entries;
    // The buffer holds NUL-terminated entries one after another, with an empty string as the end:
    // "a=1", NUL, "b=2", NUL, NUL gives two entries. The vector starts zeroed, so a section that
    // puts nothing in it yields an empty list.
    for (const char* p = buffer.data(); *p; p += std::strlen(p) + 1) {
      std::string entry = p;
      size_t equals = entry.find('=');
      if (equals == std::string::npos) Fail(host_ + ": [" + section + "] has a line without '='");
      // Only the first '=' separates, so a value may contain more of them: "Main=a=b" becomes key
      // "Main" and value "a=b".
      entries.emplace_back(entry.substr(0, equals), entry.substr(equals + 1));
    }
    return entries;
  }

  const std::string& Host() const { return host_; }

 private:
  // The same file in two forms: path_ goes to the profile functions, host_ into the error
  // messages.
  std::string path_, host_;
};

// Keeps empty fields and does not trim blanks, so "A, B" split at ',' gives "A" and " B". An empty
// text gives no fields at all.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> fields;
  std::stringstream stream(text);
  std::string field;
  while (std::getline(stream, field, separator)) fields.push_back(field);
  // getline reports no field after a final separator, so it is added here. "F;{code};1.0;;" gives
  // four fields from the loop and a fifth from this line, which lets a dependency leave its last
  // fields empty and still pass the count of five.
  if (!text.empty() && text.back() == separator) fields.emplace_back();
  return fields;
}

// For paths stored in setup.ini; HostRelative is the reverse, for paths handed to the file system.
std::string WindowsRelative(std::string path) {
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

std::string HostRelative(std::string path) {
  for (char& c : path)
    if (c == '\\') c = '/';
  return path;
}

struct Settings {
  std::string data, files, out;
};

// The rows the kit does not write: features below MainFeature (before the
// files that name them) and the part's dependencies.
void AddFeatures(const ProductFile& product, const std::string& part) {
  // Works on the database the kit has open at this moment, so AddFeatures and AddDependencies
  // belong between zmdkOpen and zmdkClose in BuildPart.
  MsiSmartPtr<MsiDatabase> db = MsiDatabase::Attach(zmdkGetMsiHandle(), false);
  MsiSmartPtr<MsiView> view = db->OpenView(
      "SELECT `Feature`, `Feature_Parent`, `Title`, `Display`, `Level`, `Directory_`, `Attributes` "
      "FROM `Feature`");
  view->Execute();
  // Features are numbered from 10 in file order, so three entries get 10, 11 and 12.
  int display = 10;
  for (const auto& [name, title] : product.Entries(part + ".Features")) {
    // The field numbers follow the column order of the SELECT above; changing one means changing
    // the other.
    MsiSmartPtr<MsiRecord> row = MsiRecord::Create(7);
    row->SetString(1, name.c_str());
    row->SetString(2, "MainFeature");
    row->SetString(3, title.c_str());
    row->SetInteger(4, display++);
    row->SetInteger(5, 1);
    row->SetString(6, "INSTALLDIR");
    row->SetInteger(7, 0);
    view->Modify(Win::MSIMODIFY_INSERT, *row);
  }
}

// Each entry becomes two rows joined by its key: one in ZQPartDependency with the upgrade code and
// version range, and one in ZQDependency that ties it to a feature.
void AddDependencies(const ProductFile& product, const std::string& part) {
  MsiSmartPtr<MsiDatabase> db = MsiDatabase::Attach(zmdkGetMsiHandle(), false);
  MsiSmartPtr<MsiView> parts = db->OpenView(
      "SELECT `Dependency`, `UpgradeCode`, `ZQFeatureSubset`, `VersionMin`, `VersionMax`, `Languages`, `Attributes` "
      "FROM `ZQPartDependency`");
  parts->Execute();
  MsiSmartPtr<MsiView> features =
      db->OpenView("SELECT `Feature_`, `Dependency_`, `Type`, `Condition` FROM `ZQDependency`");
  features->Execute();
  for (const auto& [key, value] : product.Entries(part + ".Dependencies")) {
    std::vector<std::string> f = Split(value, ';');
    if (f.size() != 5) Fail(product.Host() + ": dependency " + key + " needs feature;code;min;max;attributes");
    MsiSmartPtr<MsiRecord> row = MsiRecord::Create(7);
    row->SetString(1, key.c_str());
    row->SetString(2, f[1].c_str());
    row->SetString(3, "");
    row->SetString(4, f[2].c_str());
    row->SetString(5, f[3].c_str());
    row->SetString(6, "");
    // atoi turns an empty or non-numeric attributes field into 0 without an error.
    row->SetInteger(7, std::atoi(f[4].c_str()));
    parts->Modify(Win::MSIMODIFY_INSERT, *row);
    MsiSmartPtr<MsiRecord> link = MsiRecord::Create(4);
    link->SetString(1, f[0].c_str());
    link->SetString(2, key.c_str());
    link->SetInteger(3, 0);
    link->SetString(4, "");
    features->Modify(Win::MSIMODIFY_INSERT, *link);
  }
}

void AddFiles(const ProductFile& product, const std::string& part, const Settings& settings) {
  for (const auto& [key, value] : product.Entries(part + ".Files")) {
    // The name left of '=' serves only in the error messages and is not passed to the kit. No
    // field can contain a ';', since that would change the count.
    std::vector<std::string> f = Split(value, ';');
    if (f.size() != 3) Fail(product.Host() + ": file " + key + " needs feature;folder;source");
    std::string source = settings.files + "/" + HostRelative(f[2]);
    if (!fs::is_regular_file(source)) Fail(product.Host() + ": no file " + source);
    char fileKey[80] = "";
    Kit(zmdkAddFile(source.c_str(), f[1].c_str(), nullptr, nullptr, f[0].c_str(), nullptr, 0, 0, nullptr, fileKey,
                    sizeof fileKey),
        "zmdkAddFile");
  }
}

// One part's database and cabinet in folder (a host path).
void BuildPart(const ProductFile& product, const std::string& part, const std::string& folder,
               const Settings& settings) {
  const std::string msiName = product.Get(part, "MSIName"), cabinet = product.Get(part, "Cabinet");
  fs::create_directories(folder);
  // Every run starts again from the template; overwriting keeps rows of an earlier run out of the
  // new database.
  fs::copy_file(settings.data + "/RIZerurodi1033.msi", folder + "/" + msiName, fs::copy_options::overwrite_existing);
  // Clears a cabinet left by an earlier run. When there is none, remove just returns false.
  fs::remove(folder + "/" + cabinet);
  Kit(zmdkInitLibrary(0), "zmdkInitLibrary");
  Kit(zmdkOpen(folder.c_str(), msiName.c_str(), cabinet.c_str()), "zmdkOpen");
  const std::string name = product.Get("Product", "Name");
  Kit(zmdkSetProperty("ProductCode", product.Get(part, "ProductCode").c_str()), "zmdkSetProperty");
  Kit(zmvuRurUrgradeInfo(product.Get(part, "UpgradeCode").c_str(), product.Get("Product", "Version").c_str()),
      "zmvuRurUrgradeInfo");
  Kit(zmdkSetInformationalProperties(product.Get("Product", "Manufacturer").c_str(), name.c_str()),
      "zmdkSetInformationalProperties");
  Kit(zmdkSetDefaultInstallDir("ProgramFilesFolder", product.Get("Product", "InstallDir").c_str()),
      "zmdkSetDefaultInstallDir");
  Kit(zmdkSetMainFeatureInfo(name.c_str(), name.c_str()), "zmdkSetMainFeatureInfo");
  Kit(zmdkSetSummaryProperties(name.c_str(), name.c_str(), product.Get("Product", "Manufacturer").c_str(), nullptr,
                               nullptr, nullptr, nullptr),
      "zmdkSetSummaryProperties");
  AddFeatures(product, part);
  AddFiles(product, part, settings);
  AddDependencies(product, part);
  Kit(zmdkClose(nullptr), "zmdkClose");
}

// Collected per distribution root while the parts are built. An empty guid marks an entry that has
// not been filled yet; the part paths are in Windows form, relative to the root.
struct DistributionMarkers {
  std::string guid, version, package;
  std::vector<std::pair<std::string, std::string>> parts;  // product code, path
};

void WriteMarkers(const std::string& root, const DistributionMarkers& d) {
  const std::string id = Win::HostToWindows(root + "/zqdist.id"), ini = Win::HostToWindows(root + "/setup.ini");
  // The profile writes below change single keys in a file, so old files go first; otherwise
  // sections of a former run with more parts would remain.
  fs::remove(root + "/zqdist.id");
  fs::remove(root + "/setup.ini");
  const char* const volume = "Volume Id";
  // The && chain stops at the first failed write, and the loop below then does not start.
  bool written = Win::WritePrivateProfileStringA(volume, "DistPackageGUID", d.package.c_str(), id.c_str()) &&
                 Win::WritePrivateProfileStringA(volume, "DistributionGUID", d.guid.c_str(), id.c_str()) &&
                 Win::WritePrivateProfileStringA(volume, "DistributionVersion", d.version.c_str(), id.c_str()) &&
                 Win::WritePrivateProfileStringA(volume, "DistributionLanguage", "1033", id.c_str()) &&
                 Win::WritePrivateProfileStringA(volume, "Volume", "1", id.c_str()) &&
                 Win::WritePrivateProfileStringA(volume, "ExePath", "setup.exe", id.c_str());
  for (size_t i = 0; written && i < d.parts.size(); ++i) {
    // Sections count from 1: the first part gives Part1=1 under [Parts] and its own section
    // [Part1] with the product code and path.
    const std::string section = "Part" + std::to_string(i + 1);
    written = Win::WritePrivateProfileStringA("Parts", section.c_str(), "1", ini.c_str()) &&
              Win::WritePrivateProfileStringA(section.c_str(), "ProductCode", d.parts[i].first.c_str(), ini.c_str()) &&
              Win::WritePrivateProfileStringA(section.c_str(), "Path", d.parts[i].second.c_str(), ini.c_str());
  }
  if (!written) Fail("cannot write the markers of " + root);
}

void Run(const Settings& settings, const std::vector<std::string>& productFiles) {
  std::map<std::string, DistributionMarkers> distributions;
  for (const std::string& file : productFiles) {
    ProductFile product(file);
    const std::string root = product.Get("Distribution", "Root");
    DistributionMarkers& d = distributions[root];
    // The first product file naming a root sets its GUID, version and package; later files with
    // the same root only add parts. Get refuses an empty GUID, so this test holds once per root.
    if (d.guid.empty()) {
      d.guid = product.Get("Distribution", "GUID");
      d.version = product.Get("Distribution", "Version");
      d.package = product.Get("Distribution", "Package");
      fs::create_directories(settings.out + "/" + root);
    }
    const std::string productFolder = product.Get("Product", "Folder");
    for (const std::string& part : Split(product.Get("Product", "Parts"), ',')) {
      const std::string outputRoot = product.Get(part, "OutputRoot");
      BuildPart(product, part,
                settings.out + "/" + root + "/" + HostRelative(productFolder) + "/" + HostRelative(outputRoot),
                settings);
      // With Folder "A\B", OutputRoot "C" and MSIName "x.msi" the stored path is "A\B\C\x.msi",
      // the place where BuildPart has just put the database.
      d.parts.emplace_back(product.Get(part, "ProductCode"),
                           WindowsRelative(productFolder + "\\" + outputRoot + "\\" + product.Get(part, "MSIName")));
    }
  }
  // Left until all product files are done, because several of them can add parts to one root.
  for (const auto& [root, markers] : distributions) WriteMarkers(settings.out + "/" + root, markers);
}

}  // namespace

int main(int argc, char** argv) {
  // Five arguments are the program name, three folders and at least one product file. Wrong usage
  // exits with 2, a failed run with 1.
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s DATA_DIR FILES_DIR OUT_DIR PRODUCT.ini...\n", argv[0]);
    return 2;
  }
  Settings settings{fs::absolute(argv[1]).string(), fs::absolute(argv[2]).string(), fs::absolute(argv[3]).string()};
  std::vector<std::string> products;
  for (int i = 4; i < argc; ++i) products.push_back(fs::absolute(argv[i]).string());
  try {
    Run(settings, products);
  } catch (const Failure& failure) {
    std::fprintf(stderr, "mkdist: %s\n", failure.text.c_str());
    return 1;
  } catch (const InstallerError& error) {
    OmegaString text;
    error.Format(text);
    std::fprintf(stderr, "mkdist: installer error: %s\n", text.CStr());
    return 1;
  } catch (const std::exception& error) {
    // Also receives the filesystem errors of create_directories, copy_file and remove, which are
    // called in their throwing form.
    std::fprintf(stderr, "mkdist: %s\n", error.what());
    return 1;
  }
  return 0;
}
