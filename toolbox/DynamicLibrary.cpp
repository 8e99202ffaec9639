#include "toolbox/DynamicLibrary.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/Sync.h"
#include "platform/WinError.h"
#include "toolbox/Errors.h"
#include "toolbox/Log.h"

namespace VornToolbox {

namespace {
// No function can lie at this address, so a failed search stays distinct from null, which means no
// search yet.
void* const Missing = reinterpret_cast<void*>(~static_cast<uintptr_t>(0));

DynamicLibrary kernel32("kernel32.dll");
DynamicLibrary shlwapi("shlwapi.dll");
DynamicLibrary psapi("psapi.dll");
}  // namespace

DynamicLibrary& Kernel32() { return kernel32; }
DynamicLibrary& Shlwapi() { return shlwapi; }
DynamicLibrary& Psapi() { return psapi; }

DynamicLibrary::DynamicLibrary(const char* name) { std::strncpy(name_, name ? name : "", sizeof name_ - 1); }

DynamicLibrary::~DynamicLibrary() {
  if (handle_) Win::FreeLibrary(handle_);
  handle_ = nullptr;
}

namespace {
// The system libraries are shared by every thread of the process: binding
// them takes this lock; a failure is reported after it is left.
std::recursive_mutex bindingLock;
}  // namespace

Win::HMODULE DynamicLibrary::Load(const char* directory) {
  Win::HMODULE handle;
  {
    std::lock_guard<std::recursive_mutex> lock(bindingLock);
    if (!handle_) {
      if (directory && *directory) {
        std::string path = directory;
        if (!path.empty() && path.back() != '\\') path += '\\';
        path += name_;
        handle_ = Win::LoadLibraryExA(path.c_str(), nullptr, Win::LOAD_WITH_ALTERED_SEARCH_PATH);
      } else {
        handle_ = Win::LoadLibraryA(name_);
      }
    }
    handle = handle_;
  }
  if (!handle) ReportError(InternalError, "VornToolbox: Dynamic library %s was not loaded.", name_);
  return handle;
}

Win::HMODULE DynamicLibrary::GetHandle() {
  std::lock_guard<std::recursive_mutex> lock(bindingLock);
  return handle_;
}

Win::HMODULE DynamicLibrary::SetHandle(Win::HMODULE handle) {
  std::lock_guard<std::recursive_mutex> lock(bindingLock);
  Win::HMODULE old = handle_;
  handle_ = handle;
  return old;
}

DynamicLibraryFunctionBase::DynamicLibraryFunctionBase(DynamicLibrary* library, const char* name, bool ansi)
    : library_(library) {
  // At most 258 characters go into the 260 zeroed bytes, so the suffix can take index 258 and
  // index 259 still ends the string.
  std::strncpy(name_, name ? name : "", sizeof name_ - 2);
  if (ansi) std::strcat(name_, "A");
}

void* DynamicLibraryFunctionBase::Lookup() {
  Win::HMODULE module = library_->Load(nullptr);
  void* address = module ? Win::GetProcAddress(module, name_) : nullptr;
  return address ? address : Missing;
}

// Two threads that look a function up at once find the same address.
bool DynamicLibraryFunctionBase::IsLoaded() {
  void* address = cache_.load(std::memory_order_acquire);
  if (address == nullptr) {
    address = Lookup();
    cache_.store(address, std::memory_order_release);
    if (address == Missing)
      AddMessageToDebugLog("VornToolbox: Dynamic library function %s was not loaded from library %s.", name_,
                           library_->GetName());
  }
  return address != Missing;
}

void* DynamicLibraryFunctionBase::GetAddress() {
  void* address = cache_.load(std::memory_order_acquire);
  if (address == nullptr || address == Missing) {
    address = Lookup();
    cache_.store(address, std::memory_order_release);
    if (address == Missing)
      ReportError(WindowsSdkError, "VornToolbox: Dynamic library function %s was not loaded from library %s.", name_,
                  library_->GetName());
  }
  return address;
}

LoadedModules::~LoadedModules() {
  handle_ = nullptr;  // a module of the snapshot is never freed
}

Win::HMODULE LoadedModules::Load(const char*) { return handle_; }

bool LoadedModules::FindNextExporting(const char* exportName) {
  if (!snapshotBuilt_) {
    EnumerateLoadedModules(snapshot_);
    snapshotBuilt_ = true;
  }
  // The set is ordered by handle, so the search resumes just past the last match. A handle outside
  // the snapshot ends it, and a failed search leaves the handle where it was.
  auto it = snapshot_.begin();
  if (handle_) {
    it = snapshot_.find(handle_);
    if (it == snapshot_.end()) return false;
    ++it;
  }
  for (; it != snapshot_.end(); ++it) {
    if (Win::GetProcAddress(*it, exportName)) {
      handle_ = *it;
      return true;
    }
  }
  return false;
}

namespace {
int ownModuleMarker;
}

Win::HMODULE GetOwnModuleHandle() {
  static DynamicLibraryFunctionA<Win::BOOL (*)(Win::DWORD, const char*, Win::HMODULE*)> getModuleHandleEx(
      &Kernel32(), "GetModuleHandleEx");
  if (getModuleHandleEx.IsLoaded()) {
    Win::HMODULE module = nullptr;
    // The address of a variable in this module identifies the module. The reference count is left
    // alone, so the caller must not free the handle.
    if (getModuleHandleEx.Get()(
            Win::GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | Win::GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            reinterpret_cast<const char*>(&ownModuleMarker), &module) &&
        module)
      return module;
  }
  Win::MEMORY_BASIC_INFORMATION info;
  if (Win::VirtualQuery(&ownModuleMarker, &info, sizeof info) == 0) return nullptr;
  // A module handle is the base address of its mapping.
  return info.AllocationBase;
}

void EnumerateLoadedModules(std::set<Win::HMODULE>& modules) {
  modules.clear();
  static DynamicLibraryFunction<Win::BOOL (*)(Win::HANDLE, Win::HMODULE*, Win::DWORD, Win::DWORD*)> enumProcessModules(
      &Psapi(), "EnumProcessModules");
  if (enumProcessModules.IsLoaded()) {
    std::vector<Win::HMODULE> buffer(64);
    for (;;) {
      Win::DWORD needed = 0;
      Win::DWORD bytes = static_cast<Win::DWORD>(buffer.size() * sizeof(Win::HMODULE));
      if (!enumProcessModules.Get()(Win::GetCurrentProcess(), buffer.data(), bytes, &needed)) return;
      size_t count = std::min<size_t>(needed, bytes) / sizeof(Win::HMODULE);
      for (size_t i = 0; i < count; ++i) modules.insert(buffer[i]);
      // More bytes needed than offered means the list was cut. With 8-byte handles, 64 slots offer
      // 512 bytes; if 800 are needed, the next round has 100 slots.
      if (needed <= bytes) return;
      buffer.resize(needed / sizeof(Win::HMODULE));
    }
  }
  modules = Win::SnapshotModules();
}

// The new mode replaces the old one for the whole process, so nested guards must end in reverse
// order.
ErrorModeGuard::ErrorModeGuard()
    : previous_(Win::SetErrorMode(Win::SEM_FAILCRITICALERRORS | Win::SEM_NOOPENFILEERRORBOX)) {}

ErrorModeGuard::~ErrorModeGuard() { Win::SetErrorMode(previous_); }

}  // namespace VornToolbox
