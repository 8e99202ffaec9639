// System functions bound at run time, and the walk of the modules of the
// process.
#pragma once

#include <atomic>
#include <set>
#include <vector>

#include "platform/Modules.h"

namespace VornToolbox {

class DynamicLibrary {
 public:
  explicit DynamicLibrary(const char* name);
  virtual ~DynamicLibrary();
  virtual Win::HMODULE Load(const char* directory);
  virtual Win::HMODULE GetHandle();
  virtual Win::HMODULE SetHandle(Win::HMODULE handle);
  const char* GetName() const { return name_; }

 protected:
  char name_[260] = {};
  Win::HMODULE handle_ = nullptr;
};

DynamicLibrary& Kernel32();
DynamicLibrary& Shlwapi();
DynamicLibrary& Psapi();

class DynamicLibraryFunctionBase {
 public:
  DynamicLibraryFunctionBase(DynamicLibrary* library, const char* name, bool ansi);
  virtual ~DynamicLibraryFunctionBase() = default;
  virtual bool IsLoaded();
  virtual void* GetAddress();
  const char* GetName() const { return name_; }

 protected:
  void* Lookup();
  DynamicLibrary* library_;
  char name_[260] = {};
  std::atomic<void*> cache_{nullptr};  // null: not looked up; all bits set: missing
};

template <class F>
class DynamicLibraryFunction : public DynamicLibraryFunctionBase {
 public:
  DynamicLibraryFunction(DynamicLibrary* library, const char* name)
      : DynamicLibraryFunctionBase(library, name, false) {}
  F Get() { return reinterpret_cast<F>(GetAddress()); }

 protected:
  DynamicLibraryFunction(DynamicLibrary* library, const char* name, bool ansi)
      : DynamicLibraryFunctionBase(library, name, ansi) {}
};

// The ANSI entry point: "A" is appended to the name.
template <class F>
class DynamicLibraryFunctionA : public DynamicLibraryFunction<F> {
 public:
  DynamicLibraryFunctionA(DynamicLibrary* library, const char* name) : DynamicLibraryFunction<F>(library, name, true) {}
};

// Stands for any module of the process: the handle is the module an iteration
// stands on; the snapshot is taken on first use.
class LoadedModules : public DynamicLibrary {
 public:
  LoadedModules() : DynamicLibrary("") {}
  ~LoadedModules() override;
  Win::HMODULE Load(const char* directory) override;
  bool FindNextExporting(const char* exportName);

 private:
  std::set<Win::HMODULE> snapshot_;
  bool snapshotBuilt_ = false;
};

Win::HMODULE GetOwnModuleHandle();
void EnumerateLoadedModules(std::set<Win::HMODULE>& modules);

// Restores the previous system error mode when it leaves its scope.
class ErrorModeGuard {
 public:
  ErrorModeGuard();
  ~ErrorModeGuard();

 private:
  unsigned previous_;
};

}  // namespace VornToolbox
