#include "sysinfo/ProductCacheInfo.h"

#include "platform/CodePage.h"
#include "platform/Guid.h"
#include "platform/Handles.h"
#include "platform/WinError.h"
#include "sysinfo/IInstallerError.h"
#include "sysinfo/SysInfoInternal.h"
#include "sysinfo/SystemInfoUtil.h"

namespace {

constexpr uint32_t kNameChars = 400;
constexpr uint32_t kDataBytes = 400;
constexpr const char* kMachine = "HKEY_LOCAL_MACHINE\\";

// Ends in a backslash, so a product code can be appended directly to form an entry's path.
std::string ListKeyPath() { return std::string(SysInfo::kInstallerRoot) + "ProductCache\\"; }

// A null text compares as an empty one. Case is ignored, as Windows does for the names of registry
// keys.
bool SameKey(const std::string& a, const char* b) { return Win::CompareNoCase(a, b ? b : "", Win::CP_ACP) == 0; }

// Closes a registry key or a transaction when it goes; closing a transaction
// that was not committed drops its changes.
class KeyHolder {
 public:
  explicit KeyHolder(Win::HKEY key) : key_(key) {}
  ~KeyHolder() {
    if (key_) Win::RegCloseKey(key_);
  }
  KeyHolder(const KeyHolder&) = delete;
  KeyHolder& operator=(const KeyHolder&) = delete;
  Win::HKEY Get() const { return key_; }

 private:
  Win::HKEY key_;
};

class TransactionHolder {
 public:
  // CreateTransaction reports failure with INVALID_HANDLE_VALUE, not null, so the destructor and
  // WriteToRegistry test for that value.
  TransactionHolder() : tx_(Win::CreateTransaction(nullptr, nullptr, 0, 0, 0, 0, nullptr)) {}
  ~TransactionHolder() {
    if (tx_ != Win::INVALID_HANDLE_VALUE) Win::CloseHandle(tx_);
  }
  TransactionHolder(const TransactionHolder&) = delete;
  TransactionHolder& operator=(const TransactionHolder&) = delete;
  Win::HANDLE Get() const { return tx_; }

 private:
  Win::HANDLE tx_;
};

// The entry under the list key `root`, null when its subkey cannot be opened.
std::unique_ptr<CProductCacheEntry> ReadEntry(Win::HKEY root, const std::string& name) {
  SysInfo::RegReader key(root, name);
  if (!key.IsOpen()) return nullptr;
  auto e = std::make_unique<CProductCacheEntry>();
  e->key = name;
  for (const SysInfo::RegValue& v : key.Values(kNameChars, kDataBytes)) {
    if (v.IsText() && v.name == "FullProductPath")
      e->FullProductPath = v.Text();
    else if (v.IsText() && v.name == "UserProductRoot")
      e->UserProductRoot = v.Text();
    else if (v.IsNumber() && v.name == "DeleteOnUninstall")
      e->DeleteOnUninstall = v.Number();
  }
  return e;
}

void BuildList(CProductCacheList& list) {
  SysInfo::RegReader root(Win::HKEY_LOCAL_MACHINE, ListKeyPath());
  for (const std::string& name : root.SubkeyNames(kNameChars))
    if (auto e = ReadEntry(root.Get(), name)) list.items.push_back(std::move(e));
}

SysInfo::detail::ProcessList<CProductCacheList> cache(BuildList);

}  // namespace

CProductCacheEntry::CProductCacheEntry(const char* key, const char* fullProductPath, const char* userProductRoot,
                                       uint32_t deleteOnUninstall)
    : key(key ? key : ""),
      FullProductPath(fullProductPath ? fullProductPath : ""),
      UserProductRoot(userProductRoot ? userProductRoot : ""),
      DeleteOnUninstall(deleteOnUninstall) {}

void CProductCacheEntry::WriteToRegistry() const {
  // The key names a registry key: only a product code passes.
  if (!Win::IsBracedGuid(key.c_str())) throw CVORNUNIST_INVALID_OR_MISSING_OBJ_INFO("ZQProductCacheInfo", 93);
  // Declared before both key holders, so it is destroyed after them: the keys close first, then
  // the transaction, also when an exception unwinds.
  TransactionHolder tx;
  if (tx.Get() == Win::INVALID_HANDLE_VALUE) SysInfo::RaiseRegistryError(kMachine, Win::GetLastError(), 145);
  std::string listKey = ListKeyPath();
  KeyHolder list(
      SysInfo::CreateRegistryKey(kMachine, Win::HKEY_LOCAL_MACHINE, listKey.c_str(), 0, Win::KEY_WRITE, tx.Get()));
  // The API calls take the parent handle and a relative name; the full paths built here and below
  // are passed along for error reports.
  std::string listPath = kMachine + listKey;
  KeyHolder entry(SysInfo::CreateRegistryKey(listPath.c_str(), list.Get(), key.c_str(), 0, Win::KEY_WRITE, tx.Get()));
  std::string entryPath = listPath + key + "\\";
  // The size of a REG_SZ value includes the terminating null, hence the added 1: a path of 10
  // bytes is stored as 11.
  SysInfo::SetRegistryValue(entryPath.c_str(), entry.Get(), "FullProductPath", Win::REG_SZ, FullProductPath.c_str(),
                            static_cast<Win::DWORD>(FullProductPath.size() + 1));
  SysInfo::SetRegistryValue(entryPath.c_str(), entry.Get(), "UserProductRoot", Win::REG_SZ, UserProductRoot.c_str(),
                            static_cast<Win::DWORD>(UserProductRoot.size() + 1));
  SysInfo::SetRegistryValue(entryPath.c_str(), entry.Get(), "DeleteOnUninstall", Win::REG_DWORD, &DeleteOnUninstall,
                            sizeof DeleteOnUninstall);
  if (!Win::CommitTransaction(tx.Get())) SysInfo::RaiseRegistryError(entryPath, Win::GetLastError(), 179);
}

CProductCacheEntry* CProductCacheList::Find(const char* key) const {
  for (auto& e : items)
    if (SameKey(e->key, key)) return e.get();
  return nullptr;
}

void CProductCacheList::AddOrReplace(const CProductCacheEntry& entry) {
  auto copy = std::make_unique<CProductCacheEntry>(entry);
  copy->WriteToRegistry();
  Keep(std::move(copy));
}

void CProductCacheList::Keep(std::unique_ptr<CProductCacheEntry> entry) {
  for (auto& e : items)
    if (SameKey(e->key, entry->key.c_str())) {
      e = std::move(entry);
      return;
    }
  items.push_back(std::move(entry));
}

CProductCacheEntry* CProductCacheList::Reread(const char* key) {
  SysInfo::RegReader root(Win::HKEY_LOCAL_MACHINE, ListKeyPath());
  std::unique_ptr<CProductCacheEntry> entry;
  if (root.IsOpen() && key && *key) entry = ReadEntry(root.Get(), key);
  if (entry) {
    Keep(std::move(entry));
  } else {
    std::erase_if(items, [key](const std::unique_ptr<CProductCacheEntry>& e) { return SameKey(e->key, key); });
  }
  return Find(key);
}

CProductCacheList* GetProductCacheList() { return cache.Get(); }
