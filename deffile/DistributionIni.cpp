#include "deffile/DistributionIni.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string_view>

#include "deffile/DefFileInternal.h"
#include "deffile/ProductInfo.h"
#include "platform/CodePage.h"
#include "platform/Files.h"
#include "platform/TextLines.h"
#include "platform/WinError.h"
#include "toolbox/Errors.h"
#include "toolbox/Log.h"

namespace KVX {

using namespace VornToolbox;
using SP = VornToolbox::StrictPath;

namespace {

// Private-profile reading with the Windows signature: the value of a key, or
// with key null the section's key names (NUL-separated, list ended by a
// second NUL; a cut list gives size - 2).
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool SameName(std::string_view a, std::string_view b) { return Win::CompareNoCase(Trim(a), Trim(b)) == 0; }

Win::DWORD CopyOut(std::string_view text, char* out, Win::DWORD size) {
  const Win::DWORD n = static_cast<Win::DWORD>(std::min<size_t>(text.size(), size - 1));
  text.copy(out, n);
  out[n] = 0;
  return n;
}

Win::DWORD GetPrivateProfileStringA(const char* section, const char* key, const char* defaultValue, char* returned,
                                    Win::DWORD size, const char* fileName) {
  if (!returned || size == 0) return 0;
  std::string data;
  const std::string_view fallback = Trim(defaultValue ? defaultValue : "");
  if (!Win::ReadWholeFile(fileName, data)) return CopyOut(fallback, returned, size);
  bool inSection = false, sectionFound = false;
  std::string keys;
  for (const std::string& raw : Win::SplitLines(data)) {
    const std::string_view line = Trim(raw);
    if (!line.empty() && line.front() == '[') {
      const size_t close = line.find(']');
      const bool match = close != std::string_view::npos && SameName(line.substr(1, close - 1), section);
      if (inSection && !match && sectionFound) break;
      inSection = match;
      sectionFound = sectionFound || match;
      continue;
    }
    if (!inSection || line.empty() || line.front() == ';') continue;
    const size_t equals = line.find('=');
    const std::string_view name = Trim(line.substr(0, equals));
    if (!key) {
      keys.append(name).push_back(0);
      continue;
    }
    if (equals == std::string_view::npos || !SameName(name, key)) continue;
    std::string_view value = Trim(line.substr(equals + 1));
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    return CopyOut(value, returned, size);
  }
  if (key || !sectionFound) return CopyOut(fallback, returned, size);
  if (size < 2) return 0;
  if (keys.size() + 1 > size) {
    keys.resize(size - 2);
    keys.push_back(0);
  }
  keys.copy(returned, keys.size());
  returned[keys.size()] = 0;
  return static_cast<Win::DWORD>(keys.size() >= size - 1 ? size - 2 : keys.size());
}

constexpr Win::DWORD kCodeBufferSize = 100;

// The ProductCode of a part section; the default "<None>" when it has none.
std::string PartProductCode(const char* file, const std::string& section) {
  char code[kCodeBufferSize] = "";
  GetPrivateProfileStringA(section.c_str(), "ProductCode", "<None>", code, sizeof code, file);
  return code;
}

}  // namespace

unsigned long ReadIniString(const char* file, const char* section, const char* key, std::string& out) {
  std::string buffer(256, '\0');
  Win::DWORD result = 0;
  for (;;) {
    const Win::DWORD size = static_cast<Win::DWORD>(buffer.size());
    result = GetPrivateProfileStringA(section, key, "", buffer.data(), size, file);
    if (result != size - 1) break;
    buffer.resize(buffer.size() * 2);
  }
  out.assign(buffer.c_str());
  return result;
}

void ReadDistributionPartKeys(const char* file, std::vector<std::string>& out) {
  std::string buffer;
  Win::DWORD size = 2048, result = 0;
  for (;;) {
    try {
      buffer.assign(size, '\0');
    } catch (const std::bad_alloc&) {
      ReportError(OutOfMemory, "malloc returned NULL - out of memory!");
    }
    result = GetPrivateProfileStringA("Parts", nullptr, "<None>", buffer.data(), size, file);
    if (result < size - 2) break;
    size *= 2;
  }
  if (result == 0) ReportLastWindowsError("GetPrivateProfileString");
  for (const char* p = buffer.c_str(); *p; p += std::strlen(p) + 1) out.emplace_back(p);
}

bool FindPartOnDistribution(const char* file, SP& out, const char* productCode) {
  std::vector<std::string> sections;
  ReadDistributionPartKeys(file, sections);
  for (const std::string& section : sections) {
    const std::string code = PartProductCode(file, section);
    if (code.empty() || !detail::EqualNoCase(code, productCode)) continue;
    char path[MaxPath] = "";
    if (GetPrivateProfileStringA(section.c_str(), "Path", "", path, sizeof path, file) == 0)
      ReportError(BadInputData, "Source distribution ini file '%s' has no Path in part section '%s'.", file,
                  section.c_str());
    out.Assign(path, SP::KindFile);
    CheckDistributionPath(file, out);
    return true;
  }
  return false;
}

void FindMissingParts(const char* file, const ProductInfo& product, std::vector<std::string>& out) {
  std::vector<std::string> sections;
  ReadDistributionPartKeys(file, sections);
  std::vector<std::string> codes;
  for (const std::string& section : sections) {
    std::string code = PartProductCode(file, section);
    if (!code.empty()) codes.push_back(std::move(code));
  }
  std::string names;
  for (const Part& part : product.parts) {
    bool present = false;
    for (const std::string& code : codes) present = present || detail::EqualNoCase(code, part.productCode.c_str());
    if (present) continue;
    out.push_back(part.productCode);
    if (!names.empty()) names += ", ";
    names += detail::PathText(part.MSIName);
  }
  if (!out.empty())
    AddMessageToDebugLog("WARNING! Distribution source for %s is missing parts: %s", product.GetName().c_str(),
                         names.c_str());
}

}  // namespace KVX
