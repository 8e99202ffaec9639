/*
 * Maps handle values to shared objects in one table under a single mutex. Registering stores a
 * reference, a lookup hands out a further one, and releasing drops the table's own. An object
 * still in use by a caller therefore outlives its handle.
 */
#include "platform/Handles.h"

#include <mutex>
#include <unordered_map>

#include "platform/WinError.h"

namespace Win {

namespace {

struct Table {
  std::mutex lock;
  std::unordered_map<uintptr_t, std::shared_ptr<HandleObject>> objects;
  uintptr_t next = 0x1000;
};

Table& GetTable() {
  static Table* table = new Table;  // lives to the end of the process
  return *table;
}

}  // namespace

HANDLE RegisterHandle(std::shared_ptr<HandleObject> object) {
  Table& t = GetTable();
  std::lock_guard<std::mutex> g(t.lock);
  uintptr_t h = t.next;
  // Values run 0x1000, 0x1004, 0x1008 and a release does not give one back, so a stale handle does
  // not reach a newer object.
  t.next += 4;
  t.objects.emplace(h, std::move(object));
  return reinterpret_cast<HANDLE>(h);
}

std::shared_ptr<HandleObject> LookupHandle(HANDLE handle) {
  Table& t = GetTable();
  std::lock_guard<std::mutex> g(t.lock);
  auto it = t.objects.find(reinterpret_cast<uintptr_t>(handle));
  return it == t.objects.end() ? nullptr : it->second;
}

bool ReleaseHandle(HANDLE handle) {
  // A destructor that closes further handles would otherwise lock the same non-recursive mutex
  // twice.
  std::shared_ptr<HandleObject> object;  // destroyed outside the lock
  {
    Table& t = GetTable();
    std::lock_guard<std::mutex> g(t.lock);
    auto it = t.objects.find(reinterpret_cast<uintptr_t>(handle));
    if (it == t.objects.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return false;
    }
    object = std::move(it->second);
    t.objects.erase(it);
  }
  return true;
}

BOOL CloseHandle(HANDLE handle) { return ReleaseHandle(handle) ? TRUE : FALSE; }

size_t OpenHandleCount() {
  Table& t = GetTable();
  std::lock_guard<std::mutex> g(t.lock);
  return t.objects.size();
}

}  // namespace Win
