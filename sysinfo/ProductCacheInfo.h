// The product cache: products copied into a cache location and recorded
// under HKEY_LOCAL_MACHINE\Software\Morvane\Common\Installer\ProductCache,
// one subkey per product code of the product's core part. CProductCacheList
// is read once per process; AddOrReplace is the library's only registry
// write.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CProductCacheEntry {
 public:
  CProductCacheEntry() = default;
  CProductCacheEntry(const char* key, const char* fullProductPath, const char* userProductRoot,
                     uint32_t deleteOnUninstall);

  // One transaction: the list key, the entry key and its three values. The
  // key must be a braced GUID, else CVORNUNIST_INVALID_OR_MISSING_OBJ_INFO
  // (ZQProductCacheInfo, line 93) before any registry access; a failed
  // creation or value raises CVORNUNIST_CANNOT_ACCESS_REGISTRY (lines 145,
  // 179), a failed commit the same with the entry key's path (line 179).
  // Nothing is written unless all of it is.
  void WriteToRegistry() const;

  std::string key;
  std::string FullProductPath;
  std::string UserProductRoot;
  uint32_t DeleteOnUninstall = 0;
};

class CProductCacheList {
 public:
  // The first entry whose key equals the text ignoring case, or null.
  CProductCacheEntry* Find(const char* key) const;
  // Writes the entry, then records a copy in the list (in place of an entry
  // of the same key ignoring case). A failed write leaves the list as it was.
  void AddOrReplace(const CProductCacheEntry& entry);
  // The entry of that key as the registry holds it now (another process may
  // have written it since the list was read), kept in the list in place of
  // the one read before; null, and none kept, when the registry has none.
  CProductCacheEntry* Reread(const char* key);
  uint32_t GetCount() const { return static_cast<uint32_t>(items.size()); }

  std::vector<std::unique_ptr<CProductCacheEntry>> items;

 private:
  void Keep(std::unique_ptr<CProductCacheEntry> entry);
};

CProductCacheList* GetProductCacheList();
