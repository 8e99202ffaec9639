#include "toolbox/Strings.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/CodePage.h"
#include "platform/Files.h"
#include "platform/Modules.h"
#include "platform/WinError.h"
#include "resources/StringIds.h"
#include "toolbox/DynamicLibrary.h"
#include "toolbox/ErrorContext.h"
#include "toolbox/Errors.h"
#include "toolbox/Log.h"

namespace VornToolbox {

// Formatting ---------------------------------------------------------------

int FormatV(std::string& out, const char* format, va_list* args) {
  if (!format) {
    out.clear();
    return -1;
  }
  size_t room = 128;
  for (;;) {
    out.resize(room);
    va_list copy;
    // vsnprintf consumes the list it is given, so each round works on a fresh copy and the
    // caller's list stays usable.
    va_copy(copy, *args);
    int n = std::vsnprintf(out.data(), room, format, copy);
    va_end(copy);
    if (n < 0) {
      out.clear();
      return n;
    }
    // n leaves out the terminator, so it must be strictly below room. A result of 127 characters
    // fits the first 128 bytes; one of 128 goes round again with 256.
    if (static_cast<size_t>(n) < room) {
      out.resize(n);
      return n;
    }
    room += 128;
  }
}

int Format(std::string& out, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = FormatV(out, format, &args);
  va_end(args);
  return n;
}

int FormatWithInsertsV(std::string& out, const char* text, va_list* args) {
  bool ok;
  if (args) {
    va_list copy;
    va_copy(copy, *args);
    ok = Win::FormatMessageToString(text, out, &copy);
    va_end(copy);
  } else {
    // Without an argument list the text is still passed through the formatter, just with no
    // inserts to fill.
    ok = Win::FormatMessageToString(text, out, nullptr);
  }
  if (!ok) {
    out.clear();
    return -static_cast<int>(Win::GetLastError());
  }
  return static_cast<int>(out.size());
}

int FormatWithInserts(std::string& out, const char* text, ...) {
  va_list args;
  va_start(args, text);
  int n = FormatWithInsertsV(out, text, &args);
  va_end(args);
  return n;
}

std::string MakeString(const char* text) { return text ? std::string(text) : std::string(); }

void AssignString(std::string& s, const char* text) {
  if (text)
    s.assign(text);
  else
    s.clear();
}

char* GetStringBuffer(std::string& s, uint32_t size) {
  // Only grows the string. Longer text stays as it is, so a caller that writes less must cut the
  // rest off with ReleaseStringBuffer.
  if (s.size() < size) s.resize(size, '\0');
  return s.data();
}

void ReleaseStringBuffer(std::string& s, uint32_t length) {
  // npos means the length is unknown: the text is cut at its first NUL, with the search bounded by
  // the string's size. An explicit length can only shorten the string.
  if (length == npos)
    s.resize(strnlen(s.data(), s.size()));
  else if (length < s.size())
    s.resize(length);
}

int CompareNoCase(const std::string& s, const char* other) {
  return Win::CompareNoCase(other ? other : "", s, Win::CP_ACP);
}

// Language ids -------------------------------------------------------------

uint16_t GetFullLanguageId(uint16_t languageId) {
  // Adds the default sublanguage (1024) to a bare primary language id, for example 9 + 1024 =
  // 1033. Ids not listed pass through unchanged.
  switch (languageId) {
    case 9: return 1033;
    case 12: return 1036;
    case 17: return 1041;
    case 18: return 1042;
    case 7: return 1031;
    default: return languageId;
  }
}

uint32_t GetCodePageForLangId(uint16_t languageId) { return Win::GetCodePageForLocale(languageId); }

// String blocks ---------------------------------------------------------------

namespace {

void CheckBlock(const StringBlock* block, const char* function) {
  // The report may return, so callers test the pointer again themselves.
  if (!block) ReportError(InternalError, "     Error in %s: pStrBlock should not be NULL", function);
}

bool CheckIndex(uint32_t index) {
  if (index >= 16) {
    ReportError(ImproperCall, "     String index invalid. Index: %u; Strings per block: %u", index, 16u);
    return false;
  }
  return true;
}

size_t WideLength(const Win::WCHAR* s) {
  size_t n = 0;
  if (s)
    while (s[n]) ++n;
  return n;
}

Win::WCHAR* AllocateWide(size_t units) {
  // Reserves one unit more than asked for, for the terminator. The result is released with
  // delete[].
  auto* p = new (std::nothrow) Win::WCHAR[units + 1];
  if (!p) ReportError(OutOfMemory, "     malloc returned null - out of memory!");
  return p;
}

}  // namespace

// Reads 16 entries, each a little-endian 16-bit count followed by that many UTF-16 units without a
// terminator. The bytes 02 00 41 00 42 00 give n = 2 and the text AB, moving pos from 0 to 2 to 6.
// On damaged data that is reported without a throw, the entries read so far stay and the rest
// remain null.
void ParseStringBlock(const void* data, uint32_t size, StringBlock* block) {
  const auto* p = static_cast<const unsigned char*>(data);
  uint32_t pos = 0;
  try {
    for (int i = 0; i < 16; ++i) {
      if (pos + 2 > size) {
        ReportError(BadInputData, "     String table block %u is damaged.", block->blockId);
        return;
      }
      uint32_t n = p[pos] | (p[pos + 1] << 8);
      pos += 2;
      if (pos + 2 * n > size) {
        ReportError(BadInputData, "     String table block %u is damaged.", block->blockId);
        return;
      }
      Win::WCHAR* s = AllocateWide(n);
      if (!s) return;
      for (uint32_t k = 0; k < n; ++k) s[k] = static_cast<Win::WCHAR>(p[pos + 2 * k] | (p[pos + 2 * k + 1] << 8));
      s[n] = 0;
      pos += 2 * n;
      block->strings[i] = s;
    }
  } catch (...) {
    for (auto*& s : block->strings) {
      delete[] s;
      s = nullptr;
    }
    // The block itself is freed here when an exception passes through, so the caller must not
    // touch or delete it after a throw.
    delete block;
    throw;
  }
}

StringBlock* LoadStringBlock(Win::HMODULE module, uint32_t blockId, uint16_t languageId) {
  uint16_t full = GetFullLanguageId(languageId);
  // The lookup is by exact language, hence the expanded id. It is also stored in the block, so
  // that a later write goes back to the same language.
  Win::HRSRC res = Win::FindResourceExA(module, Win::RT_STRING, blockId, full);
  if (!res) {
    ReportLastWindowsError("FindResourceEx");
    return nullptr;
  }
  Win::HGLOBAL data = Win::LoadResource(module, res);
  if (!data) {
    ReportLastWindowsError("LoadResource");
    return nullptr;
  }
  const void* bytes = Win::LockResource(data);
  if (!bytes) {
    ReportLastWindowsError("LockResource");
    return nullptr;
  }
  uint32_t size = Win::SizeofResource(module, res);
  auto* block = new (std::nothrow) StringBlock;
  if (!block) {
    ReportError(OutOfMemory, "     malloc returned null - out of memory!");
    return nullptr;
  }
  block->blockId = blockId;
  block->languageId = full;
  // Copies the strings out of the resource memory, which is valid only while the module is loaded.
  // The returned block belongs to the caller and ends with DeleteStringBlock.
  ParseStringBlock(bytes, size, block);
  return block;
}

namespace {

// Whether the module holds the block in the language (its full form); other
// failures of the lookup count as present, so that loading reports them.
bool HasStringBlock(Win::HMODULE module, uint32_t blockId, uint16_t languageId) {
  if (Win::FindResourceExA(module, Win::RT_STRING, blockId, GetFullLanguageId(languageId))) return true;
  switch (Win::GetLastError()) {
    case Win::ERROR_RESOURCE_DATA_NOT_FOUND:
    case Win::ERROR_RESOURCE_TYPE_NOT_FOUND:
    case Win::ERROR_RESOURCE_NAME_NOT_FOUND:
    case Win::ERROR_RESOURCE_LANG_NOT_FOUND:
      return false;
    default:
      return true;
  }
}

// A block of 16 empty strings.
StringBlock* NewStringBlock(uint32_t blockId, uint16_t languageId) {
  auto* block = new (std::nothrow) StringBlock;
  if (!block) {
    ReportError(OutOfMemory, "     malloc returned null - out of memory!");
    return nullptr;
  }
  block->blockId = blockId;
  block->languageId = GetFullLanguageId(languageId);
  const unsigned char emptyCounts[32] = {};
  ParseStringBlock(emptyCounts, sizeof emptyCounts, block);
  return block;
}

}  // namespace

void DeleteStringBlock(StringBlock* block) {
  CheckBlock(block, "VornToolbox::DeleteStringBlock");
  if (!block) return;
  for (auto*& s : block->strings) {
    delete[] s;
    s = nullptr;
  }
  delete block;
}

void SetString(StringBlock* block, uint32_t index, const char* text) {
  CheckBlock(block, "VornToolbox::SetString");
  if (!block || !CheckIndex(index)) return;
  Win::UINT cp = GetCodePageForLangId(block->languageId);
  const char* t = text ? text : "";
  // With a length of -1 the count includes the terminator: plain three-letter text gives n = 4.
  // Empty text skips the conversion and needs one unit.
  int n = *t ? Win::MultiByteToWideChar(cp, 0, t, -1, nullptr, 0) : 1;
  if (n <= 0) {
    ReportLastWindowsError("MultiByteToWideChar");
    return;
  }
  Win::WCHAR* s = AllocateWide(n);
  if (!s) return;
  s[0] = 0;
  if (*t && Win::MultiByteToWideChar(cp, 0, t, -1, s, n) <= 0) {
    delete[] s;
    ReportLastWindowsError("MultiByteToWideChar");
    return;
  }
  s[n - 1] = 0;
  // The old string goes only after the new one is complete, so a failed conversion leaves the
  // entry unchanged.
  delete[] block->strings[index];
  block->strings[index] = s;
}

// With a null or too small buffer nothing is written and *size receives the bytes needed,
// terminator included. When the text fits, *size keeps the caller's value. An entry that is null
// reads as empty text and needs one byte.
void GetString(StringBlock* block, uint32_t index, char* buffer, uint32_t* size) {
  CheckBlock(block, "VornToolbox::GetString");
  if (!block || !CheckIndex(index)) return;
  if (!size) {
    ReportError(ImproperCall, "     pszStrSize cannot be NULL");
    return;
  }
  Win::UINT cp = GetCodePageForLangId(block->languageId);
  static const Win::WCHAR empty[1] = {0};
  const Win::WCHAR* s = block->strings[index] ? block->strings[index] : empty;
  int needed = Win::WideCharToMultiByte(cp, 0, s, -1, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) {
    ReportLastWindowsError("WideCharToMultiByte");
    return;
  }
  if (buffer && *size >= static_cast<uint32_t>(needed)) {
    if (Win::WideCharToMultiByte(cp, 0, s, -1, buffer, static_cast<int>(*size), nullptr, nullptr) <= 0)
      ReportLastWindowsError("WideCharToMultiByte");
    return;
  }
  *size = static_cast<uint32_t>(needed);
}

// Counts 16-bit units, not bytes: one length unit per entry plus its characters. A block of 16
// empty entries takes 16 units.
uint32_t SerializedStringBlockSize(const StringBlock* block) {
  uint32_t n = 0;
  for (auto* s : block->strings) n += static_cast<uint32_t>(WideLength(s)) + 1;
  return n;
}

uint32_t SerializeStringBlock(const StringBlock* block, uint16_t* out) {
  uint32_t k = 0;
  // Null and empty entries both become a zero length, so a null entry comes back as an empty
  // string when parsed. The caller must provide the room computed by SerializedStringBlockSize.
  for (auto* s : block->strings) {
    size_t n = WideLength(s);
    out[k++] = static_cast<uint16_t>(n);
    for (size_t i = 0; i < n; ++i) out[k++] = s[i];
  }
  return k;
}

void WriteStringBlock(Win::HANDLE update, const StringBlock* block) {
  CheckBlock(block, "VornToolbox::WriteStringBlock");
  if (!block) return;
  std::u16string buffer(SerializedStringBlockSize(block), u'\0');
  SerializeStringBlock(block, reinterpret_cast<uint16_t*>(buffer.data()));
  if (!Win::UpdateResourceA(update, Win::RT_STRING, block->blockId, block->languageId, buffer.data(),
                            static_cast<Win::DWORD>(buffer.size() * 2)))
    ReportLastWindowsError("UpdateResource");
}

void UpdateStringBlock(const char* file, const StringBlock* block) {
  CheckBlock(block, "VornToolbox::UpdateStringBlock");
  if (!block) return;
  // FALSE keeps the module's existing resources, so only this block is replaced.
  Win::HANDLE update = Win::BeginUpdateResourceA(file, Win::FALSE);
  if (!update) {
    ReportLastWindowsError("BeginUpdateResource");
    return;
  }
  try {
    WriteStringBlock(update, block);
  } catch (...) {
    Win::EndUpdateResourceA(update, Win::FALSE);
    throw;
  }
  // The file is actually rewritten by this call, so its failure has to be reported too.
  if (!Win::EndUpdateResourceA(update, Win::FALSE)) ReportLastWindowsError("EndUpdateResource");
}

void UpdateResourceString(const char* file, uint32_t stringId, const char* text, uint16_t languageId) {
  VORN_GUARD(StringId::ErrorAccessingResourceModule, file);
  VORN_GUARD("Error in %s.", "VornToolbox::UpdateResourceString");
  VORN_GUARD("         strId: %u; New String: %s; LangId: %u", stringId, text ? text : "(null)",
             static_cast<unsigned>(languageId));
  if (!text) {
    ReportError(ImproperCall, "Parameter newString is NULL");
    return;
  }
  Win::HMODULE module =
      Win::LoadLibraryExA(file, nullptr, Win::DONT_RESOLVE_DLL_REFERENCES | Win::LOAD_LIBRARY_AS_DATAFILE);
  if (!module) {
    ReportLastWindowsError("LoadLibraryEx");
    return;
  }
  StringBlock* block = nullptr;
  const uint32_t blockId = (stringId >> 4) + 1;
  try {
    // As the system's updater does, a block the module lacks is added.
    block = HasStringBlock(module, blockId, languageId) ? LoadStringBlock(module, blockId, languageId)
                                                        : NewStringBlock(blockId, languageId);
  } catch (...) {
    Win::FreeLibrary(module);
    throw;
  }
  Win::FreeLibrary(module);
  if (!block) return;
  try {
    SetString(block, stringId & 15, text);
    Win::DWORD attributes = Win::GetFileAttributesA(file);
    if (attributes != Win::INVALID_FILE_ATTRIBUTES && (attributes & Win::FILE_ATTRIBUTE_READONLY))
      ReportError(BadInputData, "Module is read-only.");
    UpdateStringBlock(file, block);
  } catch (...) {
    DeleteStringBlock(block);
    throw;
  }
  DeleteStringBlock(block);
}

// Resource strings -----------------------------------------------------------

void LoadStringFromResource(Win::HMODULE module, uint32_t stringId, char* buffer, uint32_t* size, uint16_t languageId) {
  if (!size) {
    ReportError(ImproperCall, "     Parameter pszStrSize is NULL");
    return;
  }
  VORN_GUARD("Error in %s. Module Handle: %u", "VornToolbox::LoadStringFromResource",
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(module)));
  VORN_GUARD("         strId: %u; LangId: %u", stringId, static_cast<unsigned>(languageId));
  StringBlock* block = LoadStringBlock(module, (stringId >> 4) + 1, languageId);
  if (!block) return;
  try {
    GetString(block, stringId & 15, buffer, size);
  } catch (...) {
    DeleteStringBlock(block);
    throw;
  }
  DeleteStringBlock(block);
}

void LoadResourceString(VornOutput* out, uint32_t id, std::string& text) {
  if (!CheckResources()) {
    Format(text, "#%d", static_cast<int>(id));
    if (out->GetErrorCode() != 0 || IsExceptionUnwinding()) {
      AddMessageToDebugLog("Resource id could not be loaded because resources are not available: %u", id);
      return;
    }
    ReportError(InternalError, "Resource id could not be loaded because resources are not available: %u", id);
    return;
  }
  if (id == 0) {
    text = "%1";
    return;
  }
  auto fail = [&] {
    Format(text, "#%d", static_cast<int>(id));
    AddMessageToDebugLog("Resource id not valid: %u", id);
  };
  try {
    uint16_t language;
    {
      CriticalSectionLock lock(out);
      language = out->GetLanguage();
    }
    uint32_t size = 0;
    text.clear();
    LoadStringFromResource(GetOwnModuleHandle(), id, nullptr, &size, language);
    if (size > 1) {
      StringBufferWriter writer(text, size);
      LoadStringFromResource(GetOwnModuleHandle(), id, writer.Buffer(), &size, language);
    }
    if (text.empty()) {
      // An id that its block leaves empty is not in the table.
      fail();
      ReportWindowsError(Win::ERROR_RESOURCE_NAME_NOT_FOUND, "LoadString");
    }
  } catch (...) {
    fail();
    throw;
  }
}

std::string LoadResourceString(uint32_t id) {
  std::string s;
  LoadResourceString(GetOutput(), id, s);
  return s;
}

// BSTR and VARIANT ---------------------------------------------------------

namespace {
// Set by the developer language while another thread may convert a polled
// line: each conversion reads it once.
std::atomic<uint32_t> bstrCodePage{Win::CP_THREAD_ACP};
}  // namespace

void SetBstrCodePage(uint32_t codePage) { bstrCodePage.store(codePage, std::memory_order_relaxed); }
uint32_t GetBstrCodePage() { return bstrCodePage.load(std::memory_order_relaxed); }

int ConvertStringToBstr(const char* text, BSTR* out, int length) {
  *out = nullptr;
  const uint32_t codePage = GetBstrCodePage();
  if (!text) return 0;
  if (length == 0) {
    *out = SysAllocString(u"");
    if (!*out) ReportWindowsError(Win::ERROR_NOT_ENOUGH_MEMORY, "SysAllocString");
    return 0;
  }
  int n = Win::MultiByteToWideChar(codePage, 0, text, length, nullptr, 0);
  if (n <= 0) {
    ReportLastWindowsError("MultiByteToWideChar");
    return 0;
  }
  BSTR b = SysAllocStringLen(nullptr, static_cast<uint32_t>(n));
  if (!b) {
    ReportWindowsError(Win::ERROR_NOT_ENOUGH_MEMORY, "SysAllocStringLen");
    return 0;
  }
  if (Win::MultiByteToWideChar(codePage, 0, text, length, b, n) <= 0) {
    SysFreeString(b);
    ReportLastWindowsError("MultiByteToWideChar");
    return 0;
  }
  b[n] = 0;
  *out = b;
  return 0;
}

void InitVariant(VARIANT* v) {
  if (v) VariantInit(v);
}

int ConvertStringToVariant(const char* text, VARIANT* v) {
  if (!v) return 0;
  // Only marks the variant as empty and frees nothing, so the caller must clear an earlier value
  // first. If the conversion throws, the variant stays empty.
  InitVariant(v);
  BSTR b = nullptr;
  ConvertStringToBstr(text, &b, text ? static_cast<int>(std::strlen(text)) : 0);
  v->vt = VT_BSTR;
  v->bstrVal = b;
  return 0;
}

int ConvertStringToVariant(const std::string& text, VARIANT* v) {
  if (!v) return 0;
  InitVariant(v);
  BSTR b = nullptr;
  // Passes the stored size, so NUL bytes inside the text are kept.
  ConvertStringToBstr(text.c_str(), &b, static_cast<int>(text.size()));
  v->vt = VT_BSTR;
  v->bstrVal = b;
  return 0;
}

uint32_t ConvertVariantToString(const VARIANT* v, std::string* out) {
  out->clear();
  if (!v || v->vt != VT_BSTR || !v->bstrVal) return 0;
  uint32_t len = SysStringLen(v->bstrVal);
  if (len == 0) return 0;
  const uint32_t codePage = GetBstrCodePage();
  int n = Win::WideCharToMultiByte(codePage, 0, v->bstrVal, static_cast<int>(len), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return Win::GetLastError();
  out->resize(n);
  if (Win::WideCharToMultiByte(codePage, 0, v->bstrVal, static_cast<int>(len), out->data(), n, nullptr, nullptr) <=
      0) {
    out->clear();
    return Win::GetLastError();
  }
  return 0;
}

}  // namespace VornToolbox
