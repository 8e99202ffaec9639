// The process-wide handle table. Every kind of object the layer hands out as a
// HANDLE (files, searches, mutexes, resource updates, installer objects) is
// registered here and looked up by kind.
#pragma once

#include <memory>

#include "platform/WinTypes.h"

namespace Win {

class HandleObject {
 public:
  virtual ~HandleObject() = default;
};

// Registers the object and returns its handle (never null or INVALID_HANDLE_VALUE).
HANDLE RegisterHandle(std::shared_ptr<HandleObject> object);
// The object behind a handle, or null when the handle is unknown.
std::shared_ptr<HandleObject> LookupHandle(HANDLE handle);
template <class T>
std::shared_ptr<T> LookupHandleAs(HANDLE handle) {
  return std::dynamic_pointer_cast<T>(LookupHandle(handle));
}
// Removes the handle; false (last error ERROR_INVALID_HANDLE) when unknown.
bool ReleaseHandle(HANDLE handle);
// Closes any handle of the table.
BOOL CloseHandle(HANDLE handle);
// How many handles are open (for tests).
size_t OpenHandleCount();

}  // namespace Win
