/*
 * Reads the ini file of a source distribution through the Windows profile calls and matches its
 * part sections with product codes. ReadDistributionPartKeys lists the sections; the part lookup
 * and the missing-part check both start from that list and fetch a section's code with
 * PartProductCode. The lookup then reads the section's Path and has it checked to lie inside the
 * distribution, while the other check collects the product's parts whose code turned up in no
 * section.
 */
#include "deffile/DistributionIni.h"

#include <cstring>
#include <new>

#include "deffile/DefFileInternal.h"
#include "deffile/ProductInfo.h"
#include "platform/Profile.h"
#include "platform/WinError.h"
#include "toolbox/Errors.h"
#include "toolbox/Log.h"

namespace KVX {

using namespace VornToolbox;
using SP = VornToolbox::StrictPath;

namespace {

constexpr Win::DWORD kCodeBufferSize = 100;

// The ProductCode of a part section; the default "<None>" when it has none.
std::string PartProductCode(const char* file, const std::string& section) {
  char code[kCodeBufferSize] = "";
  Win::GetPrivateProfileStringA(section.c_str(), "ProductCode", "<None>", code, sizeof code, file);
  return code;
}

}  // namespace

unsigned long ReadIniString(const char* file, const char* section, const char* key, std::string& out) {
  std::string buffer(256, '\0');
  Win::DWORD result = 0;
  for (;;) {
    const Win::DWORD size = static_cast<Win::DWORD>(buffer.size());
    result = Win::GetPrivateProfileStringA(section, key, "", buffer.data(), size, file);
    // A return of size - 1 means the value was cut or only just fits, so the read repeats with
    // twice the room. A value of 300 characters returns 255 for the first 256 bytes, then 300 for
    // 512, which ends the loop.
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
    result = Win::GetPrivateProfileStringA("Parts", nullptr, "<None>", buffer.data(), size, file);
    // With a null key the call returns the key names as one zero-separated list and reports a cut
    // list as size - 2: 2046 for 2048 bytes, which leads to a retry with 4096.
    if (result < size - 2) break;
    size *= 2;
  }
  if (result == 0) ReportLastWindowsError("GetPrivateProfileString");
  // Steps over each name and its zero, and stops at the empty string that ends the list. Names are
  // added to out, which is not cleared.
  for (const char* p = buffer.c_str(); *p; p += std::strlen(p) + 1) out.emplace_back(p);
}

bool FindPartOnDistribution(const char* file, SP& out, const char* productCode) {
  std::vector<std::string> sections;
  ReadDistributionPartKeys(file, sections);
  for (const std::string& section : sections) {
    const std::string code = PartProductCode(file, section);
    // An empty ProductCode matches nothing, not even an empty productCode. The first match in file
    // order wins.
    if (code.empty() || !detail::EqualNoCase(code, productCode)) continue;
    char path[MaxPath] = "";
    if (Win::GetPrivateProfileStringA(section.c_str(), "Path", "", path, sizeof path, file) == 0)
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
  // The test covers the whole of out, so out must come in empty for the warning to speak of this
  // product alone.
  if (!out.empty())
    AddMessageToDebugLog("WARNING! Distribution source for %s is missing parts: %s", product.GetName().c_str(),
                         names.c_str());
}

}  // namespace KVX
