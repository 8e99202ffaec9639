#include "engine/ProductInfoList.h"

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <unordered_map>

#include "deffile/DefFileInternal.h"
#include "deffile/DefFileXml.h"
#include "engine/Instance.h"
#include "engine/Paths.h"
#include "platform/Files.h"
#include "platform/Handles.h"
#include "platform/Mutex.h"
#include "platform/Registry.h"
#include "platform/WinError.h"
#include "resources/StringIds.h"
#include "toolbox/ErrorContext.h"
#include "toolbox/Errors.h"
#include "toolbox/Files.h"
#include "toolbox/Log.h"
#include "toolbox/XmlFile.h"

namespace KVX {

using namespace VornToolbox;
using SP = VornToolbox::StrictPath;

namespace {

const char* const ManifestsKey = "SOFTWARE\\Morvane\\Common\\Installer\\KVX\\Manifests";
const char* const KvxInfoName = "KVXInfo.xml";
// LoadKvxInfo demands this root name and SaveProductEntry gives it to a new file; if the two
// differed, a file written here would be refused at the next load.
const char* const KvxInfoRoot = "KVXInfo";

// Reads KVXInfo.xml into file; -33 when its root is not KVXInfo.
void LoadKvxInfo(XmlFile& file, const std::string& path) {
  file.Load(path.c_str());
  if (xml::IsNamed(file.rootItem, KvxInfoRoot)) return;
  std::string name;
  file.rootItem.GetName(name);
  // The guard adds the file's name and path as context to the error raised below it.
  VORN_GUARD(StringId::InvalidFileAtPath, KvxInfoName, path.c_str());
  ReportError(BadInputData, "     Root item name '%s'; Expected name: '%s'.", name.c_str(), KvxInfoRoot);
}

// The first `manifest` element of each product id (letter case ignored).
using ManifestIndex = std::unordered_map<std::u16string, XmlFileItem>;

void IndexManifests(XmlFile& file, ManifestIndex& index) {
  for (XmlFileItem& entry : xml::Items(file.rootItem, "manifest", 0, 0)) {
    std::string id;
    // Entries without a productID are passed over. emplace leaves an existing key alone, which is
    // why the first of two equal ids wins.
    if (xml::HasAttr(entry, "productID", id)) index.emplace(detail::FoldKey(id), entry);
  }
}

// The manifest directory from the registry; false when the key is missing
// (reported and cleared: the catalogue stays empty).
bool ReadManifestDirectory(SP& out) {
  VORN_GUARD("Error getting location of manifests");
  Win::HKEY key = nullptr;
  const Win::LSTATUS opened = Win::RegOpenKeyExA(Win::HKEY_LOCAL_MACHINE, ManifestsKey, 0, Win::KEY_READ, &key);
  if (opened != Win::ERROR_SUCCESS) {
    try {
      ReportWindowsError(static_cast<uint32_t>(opened), "RegOpenKeyEx");
    } catch (...) {
      // A pending abort has to leave from here; otherwise it would be cleared along with the
      // registry error and the load would carry on.
      CheckAbort();
      HandleException();
    }
    return false;
  }
  char path[MaxPath] = "";
  // The buffer starts zeroed and its last byte is withheld from the query, so the text stays
  // terminated even if the registry value was stored without a terminator.
  Win::DWORD size = sizeof path - 1, type = 0;
  Win::LSTATUS read = Win::RegQueryValueExA(key, "Path", nullptr, &type, reinterpret_cast<Win::BYTE*>(path), &size);
  // Closed before the result is examined, so the error reports below can't leak the key.
  Win::RegCloseKey(key);
  // A value of another type is turned into an error code, so it takes the same reporting path as a
  // failed read.
  if (read == Win::ERROR_SUCCESS && type != Win::REG_SZ) read = Win::ERROR_INVALID_DATA;
  if (read != Win::ERROR_SUCCESS) ReportWindowsError(static_cast<uint32_t>(read), "RegQueryValueEx");
  if (!path[0])
    ReportError(DataNotFound, "Could not get KVX manifests directory. RegQueryValueEx returned empty string.");
  out.Assign(path, SP::KindDirectory);
  return true;
}

// The manifest files of the directory, in the order found. A directory that
// holds no file (or only folders) has none; a missing one is an error.
std::vector<std::string> FindManifestFiles(const SP& directory) {
  if (!VornToolbox::DirectoryExists(directory.GetText()))
    ReportWindowsError(Win::ERROR_PATH_NOT_FOUND, "FindFirstFile");
  std::vector<std::string> files;
  FileSearch search(detail::PathText(directory), "*.*");
  while (search.Find(FileSearch::FilesOnly)) files.emplace_back(search.foundPath.GetText());
  return files;
}

// A named lock for the writers of one KVXInfo.xml, in every process.
class KvxInfoLock {
 public:
  explicit KvxInfoLock(const std::string& path) {
    // Folding the path first gives spellings that differ in letter case the same mutex. Two paths
    // with equal hashes would merely wait for each other.
    const std::u16string folded = detail::FoldKey(path);
    const size_t hash = std::hash<std::u16string>{}(folded);
    char name[64];
    std::snprintf(name, sizeof name, "KVXInfo.xml-%016zx", hash);
    handle_ = Win::CreateMutexA(nullptr, Win::FALSE, name);
    if (!handle_) ReportLastWindowsError("CreateMutex");
    if (Win::WaitForSingleObject(handle_, Win::INFINITE) == Win::WAIT_FAILED) {
      // A constructor that throws gets no destructor call, so the handle is closed by hand before
      // the report.
      Win::CloseHandle(handle_);
      handle_ = nullptr;
      ReportLastWindowsError("WaitForSingleObject");
    }
  }
  ~KvxInfoLock() {
    if (!handle_) return;
    Win::ReleaseMutex(handle_);
    Win::CloseHandle(handle_);
  }
  KvxInfoLock(const KvxInfoLock&) = delete;
  KvxInfoLock& operator=(const KvxInfoLock&) = delete;

 private:
  Win::HANDLE handle_ = nullptr;
};

}  // namespace

std::string ProductInfoList::KvxInfoPath() const {
  return JoinPath(GetInstance().config.GetDataDirectory(), KvxInfoName);
}

// The open state is set as the last step, so a load that throws doesn't leave the catalogue marked
// as open.
void ProductInfoList::Open() {
  Instance& instance = GetInstance();
  if (!instance.CheckOrder(static_cast<int32_t>(NotAfter | ProdInfoListOpen), true))
    throw VornOutput::PrivateException();
  AddUserLogMessage(StringId::ProgressLoadingProducts);
  std::string holder;
  if (instance.CatalogueInUse(&holder)) {
    AddMessageToDebugLog("WARNING! Product catalogue kept as loaded because %s holds its products.", holder.c_str());
  } else {
    Clear();
    // Without this, Load would return at once and leave the list just cleared empty.
    loaded_ = false;
    Load();
  }
  // The pairs of the import support point at the products: it starts over.
  instance.productInfoZULSupport.Reset();
  instance.SetState(ProdInfoListOpen);
}

void ProductInfoList::Close() {
  Instance& instance = GetInstance();
  if (!instance.CheckOrder(ProdInfoListOpen, false)) return;
  instance.SetState(static_cast<int32_t>(NotAfter | ProdInfoListOpen));
  AddMessageToDebugLog("Done loading product deployment info.");
}

void ProductInfoList::Load() {
  if (loaded_) return;
  loaded_ = true;
  const Instance& instance = GetInstance();

  const std::string kvxInfoPath = KvxInfoPath();
  AddMessageToDebugLog("Loading KvxInfo: \"%s\"", kvxInfoPath.c_str());
  XmlFile kvxInfo(detail::kXmlCodePage);
  ManifestIndex entries;
  if (VornToolbox::FileExists(kvxInfoPath.c_str())) {
    LoadKvxInfo(kvxInfo, kvxInfoPath);
    IndexManifests(kvxInfo, entries);
  }

  SP directory(SP::KindDirectory);
  if (!ReadManifestDirectory(directory)) return;
  AddMessageToDebugLog("Loading manifests from: \"%s\"", directory.GetText());
  const std::vector<std::string> files = FindManifestFiles(directory);

  XmlReader reader;
  int loaded = 0;
  for (const std::string& file : files) {
    CheckAbort();
    try {
      auto product = std::unique_ptr<ProductInfo>(new (std::nothrow) ProductInfo);
      if (!product) ReportError(OutOfMemory, "     operator new returned NULL - out of memory!!");
      product->displayLanguage = instance.config.developerLanguage;
      AddMessageToDebugLog("Loading PDF: \"%s\"", file.c_str());
      VORN_GUARD("WARNING! Ignoring this manifest because an error occurred!");
      product->LoadManifest(reader, file.c_str());
      const std::u16string key = detail::FoldKey(product->productID);
      if (key.empty() || byId_.count(key))
        ReportError(BadInputData, "Product id '%s' is empty or used by another manifest.", product->productID.c_str());
      const std::string name = product->GetName();
      auto entry = entries.find(detail::FoldKey(product->productID));
      if (entry != entries.end()) {
        VORN_GUARD("Error loading source distribution info for product '%s' from KVXInfo.xml.", name.c_str());
        XmlFileItem distribution = xml::Items(entry->second, "distribution", 1, 1).front();
        product->source.ReadFromXml(*product, distribution);
      } else {
        VORN_GUARD("Error loading source distribution info for product '%s' from registry.", name.c_str());
        product->source.LoadFromZQSysInfo(*product);
      }
      {
        VORN_GUARD("Error loading cache information for product '%s' from registry.", name.c_str());
        product->cacheLocation.LoadFromProductCache(*product);
        product->cacheLocation.Validate();
      }
      Join(std::move(product));
      ++loaded;
    } catch (...) {
      const ErrorCode code = HandleException();
      if (code == AbortRequested || IsAbortRequested()) {
        RequestAbort();
        CheckAbort();
      }
      AddUserLogText(" ");
      AddUserLogMessage(StringId::WarningBanner);
      AddUserLogMessage(StringId::SkippingUnidentifiedProduct, static_cast<int>(code), file.c_str());
      AddUserLogText(" ");
    }
  }
  const int total = static_cast<int>(files.size());
  AddMessageToDebugLog("Done loading manifests. Skipped (%d) + Loaded (%d) = Total (%d)", total - loaded, loaded,
                       total);
}

void ProductInfoList::CheckIndex(int index) const {
  if (index < 0) ReportError(ImproperCall, "Index value %d is less than 0", index);
  // In an empty list even index 0 fails here, since 0 >= 0.
  if (index >= GetCount())
    ReportError(ImproperCall, "Index value %d is too high. The list size is %d.", index, GetCount());
}

ProductInfo* ProductInfoList::GetAt(int index) const {
  CheckIndex(index);
  return products_[static_cast<size_t>(index)].get();
}

ProductInfo* ProductInfoList::AddForTests(std::unique_ptr<ProductInfo> product) {
  loaded_ = true;
  return Join(std::move(product));
}

ProductInfo* ProductInfoList::Join(std::unique_ptr<ProductInfo> product) {
  ProductInfo* joined = product.get();
  byId_.emplace(detail::FoldKey(joined->productID), joined);
  products_.push_back(std::move(product));
  if (!keysEdited_) keys_.Append(*joined);
  return joined;
}

CatalogueKeys& ProductInfoList::Keys() {
  static const bool checked = std::getenv("KVX_CHECK_CATALOGUE_KEYS") != nullptr;
  if (keysEdited_) {
    keys_.Take(*this);
    keysEdited_ = false;
  } else if (checked && !keys_.Match(*this)) {
    std::fprintf(stderr, "the catalogue was edited without NoteEdited\n");
    std::abort();
  }
  return keys_;
}

void ProductInfoList::Clear() {
  byId_.clear();
  products_.clear();
  keys_.Clear();
  keysEdited_ = false;
}

ProductInfo* ProductInfoList::Find(const char* productId) const {
  // Null is looked up as an empty id, which Load refuses to register.
  auto found = byId_.find(detail::FoldKey(productId ? productId : ""));
  return found == byId_.end() ? nullptr : found->second;
}

ProductInfo* ProductInfoList::GetProduct(const char* productId) const {
  if (ProductInfo* product = Find(productId)) return product;
  ReportError(ImproperCall, "Error in %s - product id '%s' does not exist!", "KVX::ProductInfoList::GetProduct",
              productId ? productId : "");
  throw VornOutput::PrivateException();
}

void ProductInfoList::SetDistributionPath(const char* productId, const char* path) {
  ProductInfo* product = GetProduct(productId);
  const std::string argument = Win::ArgumentPath(path ? path : "");
  const ProductSourceInfo old = product->source;
  // Whether a flavor's source lacks parts is a fact the closes keep.
  NoteEdited();
  product->SetDistributionPath(argument.c_str());
  try {
    SaveProductEntry(product);
  } catch (...) {
    static_cast<DistributionSourceInfo&>(product->source) = old;
    product->source.productPath = old.productPath;
    product->source.missingParts = old.missingParts;
    throw;
  }
}

void ProductInfoList::SaveProductEntry(ProductInfo* product) {
  const std::string path = KvxInfoPath();
  // Held from reading to saving. Otherwise two processes could both read the old file, and the
  // later save would drop the entry written by the earlier one.
  KvxInfoLock lock(path);
  XmlFile file(detail::kXmlCodePage);
  XmlFileItem& root = file.rootItem;
  if (VornToolbox::FileExists(path.c_str())) {
    LoadKvxInfo(file, path);
  } else {
    root.SetName(KvxInfoRoot);
    xml::SetAttr(root, "kvxVersion", "1.2");
    xml::SetAttr(root, "schemaVersion", "1.0.0.1");
    xml::SetAttr(root, "xmlns", "ZqDeployment");
    xml::SetAttr(root, "xmlns:xsi", "http://www.w3.org/2001/XMLSchema-instance");
    xml::SetAttr(root, "xsi:schemaLocation", "ZqDeployment KVXInfo.xsd");
  }
  XmlFileItem entry = xml::NewItem(root);
  // An existing entry is reused and a missing one appended, so the entries of other products are
  // carried over into the saved file.
  if (!root.FindItem("manifest", "productID", product->productID.c_str(), entry)) {
    entry = xml::AppendItem(root, "manifest");
    xml::SetAttr(entry, "productID", product->productID);
  }
  // A fresh element: nothing of the old source (missing parts) survives.
  XmlFileItem distribution = xml::SetNewItem(entry, "distribution");
  product->source.WriteToXml(distribution);
  file.Save(path.c_str());
}

void SetOptionalBoolOut(bool value, int* out, const char* name, bool optional) {
  if (out) {
    *out = value ? 1 : 0;
    return;
  }
  // A required output that is null raises an error; a null name is printed as empty text.
  if (!optional) ReportError(ImproperCall, "Parameter '%s' cannot be NULL.", name ? name : "");
}

}  // namespace KVX
