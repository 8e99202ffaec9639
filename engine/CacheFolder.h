// A product's folder in a cache location, filled out of sight: the files go
// into a work folder named after the writing process and host
// ("~KvxCopy.<process id>.<host>"), which takes the product's final name
// only under the product-cache lock, after the registry records that name.
// A writer killed before that leaves only its work folder, and the next
// writer into the location removes it under the lock.
#pragma once

#include "toolbox/StrictPath.h"

namespace KVX {

// The machine's lock on every product cache and its registry records, held
// while the object lives. A holder that died leaves it free.
class ProductCacheLock {
 public:
  ProductCacheLock();
  ~ProductCacheLock();
  ProductCacheLock(const ProductCacheLock&) = delete;
  ProductCacheLock& operator=(const ProductCacheLock&) = delete;

 private:
  void* mutex_;
};

class CacheWorkFolder {
 public:
  // Makes this process's work folder, empty, in the cache location (an
  // existing absolute directory).
  explicit CacheWorkFolder(const VornToolbox::StrictPath& cache);
  // Removes the work folder unless it was moved; reports nothing.
  ~CacheWorkFolder();
  CacheWorkFolder(const CacheWorkFolder&) = delete;
  CacheWorkFolder& operator=(const CacheWorkFolder&) = delete;

  const VornToolbox::StrictPath& GetPath() const { return path_; }
  // Gives the work folder its final name; a Windows error of "MoveFileEx"
  // when that fails (the folder then stays the work folder).
  void MoveTo(const VornToolbox::StrictPath& destination);

 private:
  VornToolbox::StrictPath path_;
  bool moved_ = false;
};

// Under the lock: removes the work folders in the cache location of writers
// on this host that no longer run. Folders of running writers, of other
// hosts and every other folder stay. A folder that cannot be removed is
// reported to the logs and the caller goes on.
void RemoveWorkFoldersOfDeadWriters(const VornToolbox::StrictPath& cache);

}  // namespace KVX
