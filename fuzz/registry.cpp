// The registry file: parse, enumerate every key and value, set a value,
// write back, read the value again.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include <strings.h>

#include "fuzz/FuzzSupport.h"
#include "platform/Registry.h"
#include "platform/WinError.h"

using namespace Win;

namespace {

constexpr int kMaxDepth = 32;
constexpr int kMaxKeys = 2000;

// Every value readable under the roots: key path and value name to type and
// bytes (or the size, for values longer than the buffer). Names that the
// ANSI code page lacks open another key or none, so a key may be reached
// twice; a walk cut short by the bounds is not complete.
struct Snapshot {
  std::map<std::string, std::string> values;
  std::set<std::string> visited;
  int keys = 0;
  bool complete = true;
};

// A key name handed out opens that key again: never empty, no control
// characters.
bool WellFormedKeyName(const char* name, DWORD size) {
  if (size == 0) return false;
  for (DWORD i = 0; i < size; ++i)
    if (static_cast<unsigned char>(name[i]) < 0x20 || name[i] == 0x7F) return false;
  return true;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

void Walk(HKEY key, const std::string& path, int depth, Snapshot& seen) {
  if (!seen.visited.insert(Lower(path)).second) return;
  char name[512];
  BYTE data[1024];
  for (DWORD i = 0; i < 100000; ++i) {
    DWORD nameSize = sizeof name, dataSize = sizeof data, type = 0;
    LSTATUS r = RegEnumValueA(key, i, name, &nameSize, nullptr, &type, data, &dataSize);
    if (r == ERROR_NO_MORE_ITEMS) break;
    if (r != ERROR_SUCCESS && r != ERROR_MORE_DATA) continue;
    DWORD size = 0;
    RegQueryValueExA(key, name, nullptr, &type, nullptr, &size);
    std::string what =
        std::to_string(type) + ":" +
        (r == ERROR_SUCCESS ? std::string(reinterpret_cast<char*>(data), dataSize) : "size " + std::to_string(size));
    seen.values[path + "\n" + std::string(name, nameSize)] = what;
  }
  for (DWORD i = 0;; ++i) {
    DWORD nameSize = sizeof name;
    LSTATUS r = RegEnumKeyExA(key, i, name, &nameSize, nullptr, nullptr, nullptr, nullptr);
    if (r == ERROR_NO_MORE_ITEMS) break;
    if (r != ERROR_SUCCESS) continue;
    if (!WellFormedKeyName(name, nameSize)) KvxFuzz::Fault("a key name is empty or holds control characters");
    if (depth >= kMaxDepth || seen.keys >= kMaxKeys) {
      seen.complete = false;
      break;
    }
    HKEY sub = nullptr;
    if (RegOpenKeyExA(key, name, 0, KEY_READ, &sub) != ERROR_SUCCESS) continue;
    ++seen.keys;
    Walk(sub, path + "\\" + std::string(name, nameSize), depth + 1, seen);
    RegCloseKey(sub);
  }
}

const std::string kProbe =
    std::to_string(reinterpret_cast<uintptr_t>(HKEY_LOCAL_MACHINE)) + "\\SOFTWARE\\KvxFuzz\nProbe";

Snapshot ReadAll() {
  Snapshot seen;
  for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER, HKEY_CLASSES_ROOT, HKEY_USERS}) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, "", 0, KEY_READ, &key) != ERROR_SUCCESS) continue;
    Walk(key, std::to_string(reinterpret_cast<uintptr_t>(root)), 0, seen);
    RegCloseKey(key);
  }
  return seen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Two file names in turn, so that no state of the last input is reused.
  static int turn = 0;
  std::string path = KvxFuzz::WriteInput(turn ? "registry-1.reg" : "registry-0.reg", data, size);
  turn ^= 1;
  setenv("KVX_REGISTRY", path.c_str(), 1);
  Snapshot before = ReadAll();
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\KvxFuzz", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
      ERROR_SUCCESS)
    return 0;
  const char value[] = "fuzzed value";
  if (RegSetValueExA(key, "Probe", 0, REG_SZ, reinterpret_cast<const BYTE*>(value), sizeof value) == ERROR_SUCCESS) {
    RegCloseKey(key);
    key = nullptr;
    char back[64] = {};
    DWORD type = 0, got = sizeof back;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\KvxFuzz", 0, KEY_READ, &key) != ERROR_SUCCESS ||
        RegQueryValueExA(key, "Probe", nullptr, &type, reinterpret_cast<BYTE*>(back), &got) != ERROR_SUCCESS ||
        type != REG_SZ || std::strcmp(back, value) != 0)
      KvxFuzz::Fault("a value written to the registry file does not read back");
    // The write keeps every other value as it was (when both walks saw all).
    Snapshot after = ReadAll();
    if (!before.complete || !after.complete) before.values.clear();
    for (const auto& [where, what] : before.values) {
      if (strcasecmp(where.c_str(), kProbe.c_str()) == 0) continue;
      auto it = after.values.find(where);
      if (it == after.values.end() || it->second != what) {
        std::fprintf(stderr, "value: %s\nbefore: %s\nafter: %s\n", where.c_str(), what.c_str(),
                     it == after.values.end() ? "(none)" : it->second.c_str());
        KvxFuzz::Fault("a write to the registry file lost a value");
      }
    }
  }
  if (key) RegCloseKey(key);
  return 0;
}
