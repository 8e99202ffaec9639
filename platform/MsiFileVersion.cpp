// MsiGetFileVersionA: the version and language of a PE file's version
// resource.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/Files.h"
#include "platform/Handles.h"
#include "platform/Modules.h"
#include "platform/Msi.h"
#include "platform/MsiInternal.h"
#include "platform/PeFile.h"

namespace Win {

namespace {

// Finds a file's version by scanning the raw bytes of its version resource, without walking the
// resource's tree of blocks. MsiGetFileVersionA turns away missing files, directories and files
// without the MZ start, loads the rest as data, and takes the first version resource in which
// FixedVersion finds the signature. TranslationLanguage then looks for the language in the same
// bytes, and both results leave through CopyOut.
constexpr uint32_t FixedInfoSignature = 0xFEEF04BD;

uint32_t ReadDword(const unsigned char* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// "a.b.c.d" of VS_FIXEDFILEINFO, found by its signature.
bool FixedVersion(const unsigned char* data, DWORD size, std::string& version) {
  // The step of 4 relies on the structure being 32-bit aligned in the resource; the bound keeps
  // all four values of a hit inside the data.
  for (DWORD i = 0; i + 16 <= size; i += 4) {
    if (ReadDword(data + i) != FixedInfoSignature) continue;
    // The high half of each value comes first: ms 0x00050001 and ls 0x0A280000 give "5.1.2600.0".
    uint32_t ms = ReadDword(data + i + 8), ls = ReadDword(data + i + 12);
    char text[48];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF);
    version = text;
    return true;
  }
  return false;
}

// The first language of the Translation value, when there is one.
bool TranslationLanguage(const unsigned char* data, DWORD size, LANGID& language) {
  static const char16_t key[] = u"Translation";
  const size_t keyBytes = sizeof key;  // with its NUL
  for (DWORD i = 0; i + keyBytes + 4 <= size; i += 2) {
    if (std::memcmp(data + i, key, keyBytes) != 0) continue;
    // The value starts at the next multiple of 4 after the key's 24 bytes: a key at 6 ends at 30,
    // so its value is at 32.
    DWORD value = (i + static_cast<DWORD>(keyBytes) + 3) & ~3u;
    if (value + 4 > size) return false;
    std::memcpy(&language, data + value, sizeof language);
    return true;
  }
  return false;
}

// Whether the file starts as a PE file does ("MZ"): the others are never
// read whole.
bool StartsAsPeFile(const char* path) {
  HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  char magic[2] = {};
  DWORD read = 0;
  bool ok = ReadFile(h, magic, sizeof magic, &read, nullptr) && read == 2 && magic[0] == 'M' && magic[1] == 'Z';
  CloseHandle(h);
  return ok;
}

}  // namespace

UINT MsiGetFileVersionA(const char* path, char* versionBuffer, DWORD* versionSize, char* languageBuffer,
                        DWORD* languageSize) {
  if (!path || (versionBuffer && !versionSize) || (languageBuffer && !languageSize)) return ERROR_INVALID_PARAMETER;
  DWORD attributes = GetFileAttributesA(path);
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return ERROR_FILE_NOT_FOUND;
  HMODULE module = StartsAsPeFile(path) ? LoadLibraryExA(path, nullptr, LOAD_LIBRARY_AS_DATAFILE) : nullptr;
  if (!module) return ERROR_FILE_INVALID;
  std::string version;
  LANGID language = 0;
  bool found = false;
  for (const PeResourceId& id : ListPeResources(module)) {
    if (id.type != RT_VERSION) continue;
    HRSRC resource = FindResourceExA(module, RT_VERSION, id.name, id.language);
    auto* data = resource ? static_cast<const unsigned char*>(LockResource(LoadResource(module, resource))) : nullptr;
    DWORD size = resource ? SizeofResource(module, resource) : 0;
    if (!data || !FixedVersion(data, size, version)) continue;
    // Without a Translation value, the language the resource is filed under is used.
    if (!TranslationLanguage(data, size, language)) language = id.language;
    found = true;
    break;
  }
  // data points into the module, so it must not be used from here on; version and language are
  // copies.
  FreeLibrary(module);
  if (!found) return ERROR_FILE_INVALID;
  UINT result = ERROR_SUCCESS;
  if (versionSize) result = MsiImpl::CopyOut(version, versionBuffer, versionSize);
  if (languageSize) {
    UINT r = MsiImpl::CopyOut(language ? std::to_string(language) : std::string(), languageBuffer, languageSize);
    // The first failure is the one returned, but the language is copied out even when the version
    // did not fit.
    if (result == ERROR_SUCCESS) result = r;
  }
  return result;
}

}  // namespace Win
