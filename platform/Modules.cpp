/*
 * Presents the ELF modules of the process through the Windows module and resource calls. Handles
 * are load addresses, found by walking the loaded program headers afresh on each listing, so they
 * can be compared with what dladdr reports. A set low bit marks a PE data file instead, and such
 * handles are passed on to the functions in detail. Loads are recorded in libHandles under
 * libLock, and FreeLibrary takes them out again one by one. Compiled resource tables are kept per
 * module under resLock; LoadStringA finds a block's language there, then the block, then the
 * string inside it.
 */
#include "platform/Modules.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "platform/CodePage.h"
#include "platform/Files.h"
#include "platform/PeFile.h"
#include "platform/WinError.h"

namespace Win {

namespace {

struct ModuleInfo {
  HMODULE base;
  std::string path;
};

// Load addresses are page-aligned, so their low bit is clear and free to serve as this mark. Test
// it before treating a handle as an address of the process.
bool IsDataFile(HMODULE m) { return (reinterpret_cast<uintptr_t>(m) & 1) != 0; }

// Callback of dl_iterate_phdr, run once per loaded object; returning 0 means carry on with the
// next one, also for objects that are skipped.
int CollectModule(dl_phdr_info* info, size_t, void* data) {
  auto* out = static_cast<std::vector<ModuleInfo>*>(data);
  uintptr_t lowest = UINTPTR_MAX;
  for (int i = 0; i < info->dlpi_phnum; ++i)
    if (info->dlpi_phdr[i].p_type == PT_LOAD) {
      // dlpi_addr is only the offset added to the linked addresses. For an executable linked at a
      // fixed 0x400000 it is 0, so the base has to come from the lowest loadable segment.
      uintptr_t a = info->dlpi_addr + info->dlpi_phdr[i].p_vaddr;
      if (a < lowest) lowest = a;
    }
  if (lowest == UINTPTR_MAX) return 0;
  // The segment may start inside a page, while the mapping starts at the page itself. With
  // 4096-byte pages 0x400040 becomes 0x400000, the form that dladdr gives and GetProcAddress
  // compares with.
  lowest &= ~static_cast<uintptr_t>(getpagesize() - 1);
  std::string name = info->dlpi_name ? info->dlpi_name : "";
  if (name.empty()) {
    if (!out->empty()) return 0;  // only the executable has no name
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    // readlink writes no terminator, so the string is built from the returned length. On failure
    // the executable stays listed, with an empty path.
    name = n > 0 ? std::string(buf, n) : std::string();
  } else if (name[0] != '/') {
    return 0;  // the vDSO and the like are no files
  }
  out->push_back({reinterpret_cast<HMODULE>(lowest), name});
  return 0;
}

// The executable is reported first, and callers rely on this when they take front() as the main
// module. Nothing is cached, so the list follows later loads and unloads.
std::vector<ModuleInfo> ListModules() {
  std::vector<ModuleInfo> mods;
  dl_iterate_phdr(CollectModule, &mods);
  return mods;
}

bool FindModule(HMODULE module, ModuleInfo& info) {
  for (auto& m : ListModules())
    if (m.base == module) {
      info = m;
      return true;
    }
  return false;
}

// Finds the module that contains this very function, which is the one handed out for the system
// library names.
HMODULE PlatformModule() { return ModuleFromAddress(reinterpret_cast<const void*>(&PlatformModule)); }

// Compares only the last path component, in lower case and without ".dll", so "KERNEL32.DLL" and
// "kernel32" both match.
bool IsSystemLibrary(const std::string& name) {
  static const char* names[] = {"kernel32", "psapi",    "shlwapi", "msi",     "user32", "advapi32",
                                "ole32",    "oleaut32", "rpcrt4",  "version", "shell32"};
  std::string base = name;
  size_t slash = base.find_last_of("\\/");
  if (slash != std::string::npos) base = base.substr(slash + 1);
  for (auto& c : base) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (base.size() > 4 && base.compare(base.size() - 4, 4, ".dll") == 0) base.resize(base.size() - 4);
  for (auto* n : names)
    if (base == n) return true;
  return false;
}

// Loaded libraries: base -> dlopen handles taken by LoadLibrary.
std::mutex libLock;
// A multimap because a module loaded twice holds two dlopen references, and each FreeLibrary gives
// back just one of them.
std::multimap<HMODULE, void*> libHandles;

// Compiled resource tables of the modules, under resLock. Made on the first
// registration and freed with the last one, so that it outlives every
// module's static destructors and does not outlive this library.
std::mutex resLock;
std::map<HMODULE, const CompiledResourceTable*>* resourceTables = nullptr;
std::map<HMODULE, const CompiledResourceTable*>& ResourceTables() {
  if (!resourceTables) resourceTables = new std::map<HMODULE, const CompiledResourceTable*>;
  return *resourceTables;
}

}  // namespace

HMODULE ModuleFromAddress(const void* address) {
  Dl_info info;
  if (!address || dladdr(address, &info) == 0) return nullptr;
  return info.dli_fbase;
}

std::set<HMODULE> SnapshotModules() {
  std::set<HMODULE> s;
  for (auto& m : ListModules()) s.insert(m.base);
  return s;
}

HMODULE LoadLibraryA(const char* name) { return LoadLibraryExA(name, nullptr, 0); }

HMODULE LoadLibraryExA(const char* name, HANDLE, DWORD flags) {
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::string n = name;
  // A backslash anywhere or a colon in second place marks the Windows form. "Z:\lib\a.so" is
  // mapped, while "liba.so" and "/opt/liba.so" go to dlopen as given.
  bool windowsPath = n.find('\\') != std::string::npos || (n.size() > 1 && n[1] == ':');
  std::string host = n;
  if (windowsPath && !MapToHost(n, host)) return nullptr;
  // Comes before the check for system names, so that asking for "msi.dll" as a data file opens a
  // file and not this layer.
  if (flags & LOAD_LIBRARY_AS_DATAFILE) return detail::LoadPeDataFile(host);
  if (!windowsPath && IsSystemLibrary(n)) {
    HMODULE self = PlatformModule();
    Dl_info info;
    dladdr(reinterpret_cast<const void*>(&PlatformModule), &info);
    // RTLD_NOLOAD loads nothing new; it only takes one more reference on the library already in
    // memory, for FreeLibrary to give back.
    void* h = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
    std::lock_guard<std::mutex> g(libLock);
    libHandles.emplace(self, h);
    return self;
  }
  void* h = dlopen(host.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h && !windowsPath && host.size() > 4 && strcasecmp(host.c_str() + host.size() - 4, ".dll") == 0) {
    // A Windows module name: try the shared object of that name.
    std::string so = "lib" + host.substr(0, host.size() - 4) + ".so";
    h = dlopen(so.c_str(), RTLD_NOW | RTLD_LOCAL);
  }
  if (!h) {
    // A file that exists but could not be loaded is reported as a bad image, anything else as not
    // found. The name tested is the one asked for, not the "lib" form.
    SetLastError(access(host.c_str(), F_OK) == 0 ? ERROR_BAD_EXE_FORMAT : ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  link_map* lm = nullptr;
  if (dlinfo(h, RTLD_DI_LINKMAP, &lm) != 0 || !lm) {
    dlclose(h);
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  HMODULE base = nullptr;
  // l_addr is the load offset, which equals the base only for a library linked at address 0. The
  // path is compared too, so that the handle agrees with the one ListModules gives.
  for (auto& m : ListModules())
    if (m.path == lm->l_name || (m.base && lm->l_addr && reinterpret_cast<uintptr_t>(m.base) == lm->l_addr))
      base = m.base;
  if (!base) base = reinterpret_cast<HMODULE>(lm->l_addr);
  std::lock_guard<std::mutex> g(libLock);
  libHandles.emplace(base, h);
  return base;
}

BOOL FreeLibrary(HMODULE module) {
  if (!module) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (IsDataFile(module)) return detail::FreePeDataFile(module) ? TRUE : FALSE;
  void* h = nullptr;
  {
    std::lock_guard<std::mutex> g(libLock);
    auto it = libHandles.find(module);
    // Only modules obtained through LoadLibraryA or LoadLibraryExA have an entry; a handle merely
    // looked up, such as the executable's, is refused here.
    if (it == libHandles.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    h = it->second;
    libHandles.erase(it);
  }
  // Called after libLock is released, because dlclose may run the module's static destructors, and
  // those could load or free libraries themselves. The entry is null when the system-name branch
  // got no handle from dlopen.
  if (h) dlclose(h);
  return TRUE;
}

void* GetProcAddress(HMODULE module, const char* name) {
  if (!module || !name || IsDataFile(module)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  ModuleInfo info;
  if (!FindModule(module, info)) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  bool isExe = info.base == ListModules().front().base;
  // The executable is reached through the null name, which also makes dlsym search the libraries
  // loaded with it; the owner check below filters those out. RTLD_NOLOAD keeps a mere lookup from
  // loading anything.
  void* h = isExe ? dlopen(nullptr, RTLD_LAZY) : dlopen(info.path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
  if (!h) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  void* sym = dlsym(h, name);
  // Gives back only the reference taken above. The symbol stays valid for as long as the module is
  // kept loaded by others.
  dlclose(h);
  // dlsym also searches the module's dependencies: only the module's own
  // export counts.
  if (!sym || ModuleFromAddress(sym) != module) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return sym;
}

DWORD GetModuleFileNameA(HMODULE module, char* buffer, DWORD size) {
  ModuleInfo info;
  bool found = module ? FindModule(module, info) : false;
  // A null module stands for the executable, the first one listed.
  if (!module) {
    auto mods = ListModules();
    if (!mods.empty()) {
      info = mods.front();
      found = true;
    }
  }
  if (!found) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  std::string win = HostToWindows(info.path);
  if (!buffer || size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // The terminator needs room too: the 15 characters of "C:\app\tool.exe" fit in 16 bytes. With
  // size 10, 9 characters and the terminator are written and 10 is returned, so a result equal to
  // size means the name was cut.
  if (win.size() + 1 > size) {
    std::memcpy(buffer, win.data(), size - 1);
    buffer[size - 1] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  std::memcpy(buffer, win.c_str(), win.size() + 1);
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(win.size());
}

size_t VirtualQuery(const void* address, MEMORY_BASIC_INFORMATION* info, size_t length) {
  if (!info || length < sizeof *info) {
    SetLastError(ERROR_BAD_LENGTH);
    return 0;
  }
  std::memset(info, 0, sizeof *info);
  // Rounds down to the page: with 4096-byte pages 0x5234 becomes 0x5000. The answer covers this
  // one page, not the whole mapping around it.
  uintptr_t page = reinterpret_cast<uintptr_t>(address) & ~static_cast<uintptr_t>(getpagesize() - 1);
  info->BaseAddress = reinterpret_cast<void*>(page);
  info->AllocationBase = ModuleFromAddress(address);
  info->RegionSize = getpagesize();
  info->State = info->AllocationBase ? MEM_COMMIT : 0;
  // Only addresses inside a loaded module are answered, so a heap or stack address returns 0.
  if (!info->AllocationBase) {
    SetLastError(ERROR_INVALID_ADDRESS);
    return 0;
  }
  return sizeof *info;
}

// This value is not a multiple of 4, so RegisterHandle does not give it to an object.
HANDLE GetCurrentProcess() { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)); }

// Resources ---------------------------------------------------------------

void RegisterModuleResources(const CompiledResourceTable* table) {
  // The table's own address identifies its module, so the table must be static data of that module
  // and not be built on the heap.
  HMODULE m = ModuleFromAddress(table);
  std::lock_guard<std::mutex> g(resLock);
  // One table is kept per module; a second registration replaces the first.
  ResourceTables()[m] = table;
}

void UnregisterModuleResources(const CompiledResourceTable* table) {
  std::lock_guard<std::mutex> g(resLock);
  if (!resourceTables) return;
  auto& t = *resourceTables;
  for (auto it = t.begin(); it != t.end(); ++it)
    if (it->second == table) {
      t.erase(it);
      break;
    }
  if (t.empty()) {
    delete resourceTables;
    resourceTables = nullptr;
  }
}

HRSRC FindResourceExA(HMODULE module, uintptr_t type, uintptr_t name, LANGID language) {
  if (!module) {
    auto mods = ListModules();
    module = mods.empty() ? nullptr : mods.front().base;
  }
  if (IsDataFile(module)) return detail::FindPeResource(module, type, name, language);
  const CompiledResourceTable* table = nullptr;
  {
    std::lock_guard<std::mutex> g(resLock);
    if (resourceTables) {
      auto it = resourceTables->find(module);
      if (it != resourceTables->end()) table = it->second;
    }
  }
  if (!table) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return nullptr;
  }
  // The two flags record how far the best match got, which picks the error: no entry of the type,
  // the type without the name, or the name without the language.
  bool typeSeen = false, nameSeen = false;
  for (size_t i = 0; i < table->count; ++i) {
    const CompiledResource& r = table->entries[i];
    if (r.type != type) continue;
    typeSeen = true;
    if (r.id != name) continue;
    nameSeen = true;
    // The handle is the address of the table entry itself, so it must not be used after the module
    // is unloaded.
    if (r.language == language) return const_cast<CompiledResource*>(&r);
  }
  SetLastError(!typeSeen ? ERROR_RESOURCE_TYPE_NOT_FOUND
                         : (!nameSeen ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_LANG_NOT_FOUND));
  return nullptr;
}

HGLOBAL LoadResource(HMODULE module, HRSRC resource) {
  if (!resource) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // The module decides how the resource handle is read, so it must be the one the resource was
  // found in. For compiled resources the result points into the module's data; nothing is copied
  // and nothing needs freeing.
  if (IsDataFile(module)) return const_cast<void*>(detail::PeResourceData(module, resource, nullptr));
  return const_cast<unsigned char*>(static_cast<CompiledResource*>(resource)->data);
}

void* LockResource(HGLOBAL data) { return data; }

DWORD SizeofResource(HMODULE module, HRSRC resource) {
  if (!resource) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  if (IsDataFile(module)) {
    DWORD size = 0;
    detail::PeResourceData(module, resource, &size);
    return size;
  }
  return static_cast<CompiledResource*>(resource)->size;
}

HANDLE BeginUpdateResourceA(const char* file, BOOL deleteExisting) {
  std::string host;
  // Only a null name sets its error here; when the mapping fails, the last error is left as
  // MapToHost leaves it.
  if (!file || !MapToHost(file, host)) {
    if (!file) SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return detail::BeginPeUpdate(host, deleteExisting != FALSE);
}

BOOL UpdateResourceA(HANDLE update, uintptr_t type, uintptr_t name, LANGID language, const void* data, DWORD size) {
  return detail::UpdatePeResource(update, type, name, language, data, size) ? TRUE : FALSE;
}

BOOL EndUpdateResourceA(HANDLE update, BOOL discard) {
  return detail::EndPeUpdate(update, discard != FALSE) ? TRUE : FALSE;
}

namespace {

// The language of a string block: neutral, 1033, then any the module holds.
bool FindBlockLanguage(HMODULE module, uintptr_t block, LANGID& language) {
  for (LANGID candidate : {LANGID(0), LANGID(1033)})
    if (FindResourceExA(module, RT_STRING, block, candidate)) {
      language = candidate;
      return true;
    }
  if (IsDataFile(module)) return detail::FirstPeResourceLanguage(module, RT_STRING, block, language);
  // Locked only now because FindResourceExA above takes resLock itself, and a std::mutex must not
  // be locked twice by one thread.
  std::lock_guard<std::mutex> g(resLock);
  auto& tables = ResourceTables();
  auto it = tables.find(module);
  if (it == tables.end()) return false;
  for (size_t i = 0; i < it->second->count; ++i) {
    const CompiledResource& r = it->second->entries[i];
    if (r.type == RT_STRING && r.id == block) {
      language = r.language;
      return true;
    }
  }
  return false;
}

// String index of a block (16 strings, each a u16 count and its characters).
bool StringOfBlock(const unsigned char* p, DWORD size, UINT index, std::u16string& text) {
  // Strings have no index, so earlier ones are stepped over by their counts. In the bytes 00 00 02
  // 00 48 00 69 00, string 0 is empty and moves pos to 2; string 1 has count 2, ends exactly at 8
  // and reads "Hi".
  DWORD pos = 0;
  for (UINT i = 0;; ++i) {
    if (pos + 2 > size) return false;
    DWORD n = p[pos] | (p[pos + 1] << 8);
    pos += 2;
    // A block cut short fails here or at the count above instead of being read past its end. The
    // count is at most 65535, so doubling it cannot overflow a DWORD.
    if (pos + 2 * n > size) return false;
    if (i == index) {
      text.resize(n);
      for (DWORD k = 0; k < n; ++k) text[k] = static_cast<char16_t>(p[pos + 2 * k] | (p[pos + 2 * k + 1] << 8));
      return true;
    }
    pos += 2 * n;
  }
}

}  // namespace

int LoadStringA(HMODULE module, UINT id, char* buffer, int size) {
  if (!buffer || size <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // From here on each return leaves a terminated buffer, empty on failure.
  buffer[0] = '\0';
  // Blocks are numbered from 1 and hold 16 strings. Id 1000 lies in block 62 + 1 = 63 at index
  // 1000 & 15 = 8.
  uintptr_t block = (id >> 4) + 1;
  LANGID language = 0;
  if (!FindBlockLanguage(module, block, language)) return 0;
  HRSRC res = FindResourceExA(module, RT_STRING, block, language);
  auto* bytes = static_cast<const unsigned char*>(LockResource(LoadResource(module, res)));
  std::u16string wide;
  // An unused slot of a block is stored as an empty string, so an empty one is reported as
  // missing.
  if (!bytes || !StringOfBlock(bytes, SizeofResource(module, res), id & 15, wide) || wide.empty()) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return 0;
  }
  std::string text = FromUtf16(wide, CP_ACP);
  // Cut to size - 1 bytes, never inside a double-byte character.
  size_t n = 0;
  while (n < text.size()) {
    size_t next = static_cast<size_t>(CharNextExA(CP_ACP, text.c_str() + n) - text.c_str());
    // Takes a single byte where CharNextExA does not advance, so the loop is sure to end.
    if (next <= n) next = n + 1;
    // With size 5 there is room for 4 bytes. One single-byte and two double-byte characters end at
    // 1, 3 and 5, so the copy stops at 3 and 3 is returned.
    if (next > static_cast<size_t>(size - 1)) break;
    n = next;
  }
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return static_cast<int>(n);
}

}  // namespace Win

extern "C" {

Win::BOOL GetModuleHandleExA(Win::DWORD flags, const char* moduleName, Win::HMODULE* module) {
  using namespace Win;
  if (!module) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *module = nullptr;
  // With this flag moduleName is not a string but an address inside the wanted module, so it must
  // not be read as text.
  if (flags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS) {
    *module = ModuleFromAddress(moduleName);
  } else if (!moduleName) {
    auto mods = ListModules();
    if (!mods.empty()) *module = mods.front().base;
  } else {
    std::string want = moduleName;
    size_t slash = want.find_last_of("\\/");
    if (slash != std::string::npos) want = want.substr(slash + 1);
    if (IsSystemLibrary(want)) {
      *module = PlatformModule();
    } else {
      for (auto& m : ListModules()) {
        // When the path has no slash, npos + 1 wraps to 0 and the whole name is kept. The
        // extension takes part in the comparison, so "sample" does not match "sample.so".
        std::string base = m.path.substr(m.path.find_last_of('/') + 1);
        if (CompareNoCase(base, want, CP_UTF8) == 0) {
          *module = m.base;
          break;
        }
      }
    }
  }
  if (!*module) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return FALSE;
  }
  return TRUE;
}

Win::BOOL EnumProcessModules(Win::HANDLE, Win::HMODULE* modules, Win::DWORD size, Win::DWORD* needed) {
  using namespace Win;
  if (!needed) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::set<HMODULE> snapshot = SnapshotModules();
  *needed = static_cast<DWORD>(snapshot.size() * sizeof(HMODULE));
  // The size needed for all modules is reported even when fewer fit. With 8-byte handles and 5
  // modules it is 40, while a size of 24 gets the 3 lowest handles and still returns TRUE, so
  // callers must compare the two. A size of 0 writes nothing and serves to ask for the size.
  DWORD room = size / sizeof(HMODULE), i = 0;
  for (HMODULE m : snapshot) {
    if (i >= room) break;
    modules[i++] = m;
  }
  return TRUE;
}

}  // extern "C"
