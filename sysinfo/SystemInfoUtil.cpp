/*
 * Reads registry keys into plain structs, writes keys and values, and fetches Windows Installer
 * product properties. Failure is handled in two ways: RegReader swallows it, so a key that will
 * not open yields empty lists, while the writers and the installer query throw with kSource and a
 * fixed line number. Both writers go through RaiseRegistryError, giving it the path that JoinPath
 * puts together.
 */
#include "sysinfo/SystemInfoUtil.h"

#include <cctype>
#include <climits>
#include <cstring>
#include <new>

#include "platform/Msi.h"
#include "sysinfo/IInstallerError.h"

namespace SysInfo {

namespace {

constexpr const char* kSource = "ZQSystemInfoUtil";

std::string JoinPath(const char* pathText, const char* name) {
  std::string path = pathText ? pathText : "";
  return path + (name ? name : "");
}

}  // namespace

std::string RegValue::Text() const { return std::string(data.c_str()); }

uint32_t RegValue::Number() const {
  uint32_t n = 0;
  // Data that is not exactly four bytes gives 0; IsNumber tells this from a stored 0.
  if (data.size() == 4) std::memcpy(&n, data.data(), 4);
  return n;
}

RegReader::RegReader(Win::HKEY parent, const std::string& subKey) {
  if (Win::RegOpenKeyExA(parent, subKey.c_str(), 0, Win::KEY_READ, &key_) != Win::ERROR_SUCCESS) key_ = nullptr;
}

RegReader::~RegReader() {
  if (key_) Win::RegCloseKey(key_);
}

std::vector<std::string> RegReader::SubkeyNames(uint32_t nameChars) const {
  std::vector<std::string> names;
  if (!key_) return names;
  std::string name(nameChars, '\0');
  for (Win::DWORD i = 0;; ++i) {
    // RegEnumKeyExA takes the buffer size here and returns the name's length without the
    // terminator, so it is set anew for every index.
    Win::DWORD size = nameChars;
    if (Win::RegEnumKeyExA(key_, i, name.data(), &size, nullptr, nullptr, nullptr, nullptr) != Win::ERROR_SUCCESS)
      break;
    names.emplace_back(name.data(), size);
  }
  return names;
}

std::vector<RegValue> RegReader::Values(uint32_t nameChars, uint32_t dataBytes) const {
  std::vector<RegValue> values;
  if (!key_) return values;
  std::string name(nameChars, '\0');
  std::string data(dataBytes, '\0');
  for (Win::DWORD i = 0;; ++i) {
    Win::DWORD size = nameChars;
    Win::DWORD type = 0;
    if (Win::RegEnumValueA(key_, i, name.data(), &size, nullptr, &type, nullptr, nullptr) != Win::ERROR_SUCCESS) break;
    RegValue v;
    v.name.assign(name.data(), size);
    Win::DWORD dataSize = dataBytes;
    // The data is fetched by name because the enumeration call asked for none. A failed read skips
    // this value and goes on with the next index.
    if (Win::RegQueryValueExA(key_, v.name.c_str(), nullptr, &v.type, reinterpret_cast<Win::BYTE*>(data.data()),
                              &dataSize) != Win::ERROR_SUCCESS)
      continue;
    v.data.assign(data.data(), dataSize);
    values.push_back(std::move(v));
  }
  return values;
}

void RaiseRegistryError(const std::string& path, Win::DWORD code, int line) {
  throw CVORNUNIST_CANNOT_ACCESS_REGISTRY(kSource, line, RefCountedTextPtr(new CRefCountedText(path.c_str())), code);
}

Win::HKEY CreateRegistryKey(const char* pathText, Win::HKEY parent, const char* subKey, Win::DWORD options,
                            Win::REGSAM access, Win::HANDLE transaction) {
  Win::HKEY key = nullptr;
  Win::LSTATUS r = transaction
                       ? Win::RegCreateKeyTransactedA(parent, subKey, 0, nullptr, options, access, nullptr, &key,
                                                      nullptr, transaction, nullptr)
                       : Win::RegCreateKeyExA(parent, subKey, 0, nullptr, options, access, nullptr, &key, nullptr);
  if (r != Win::ERROR_SUCCESS) RaiseRegistryError(JoinPath(pathText, subKey), static_cast<Win::DWORD>(r), 145);
  return key;
}

void SetRegistryValue(const char* pathText, Win::HKEY key, const char* valueName, Win::DWORD type, const void* data,
                      Win::DWORD size) {
  Win::LSTATUS r = Win::RegSetValueExA(key, valueName, 0, type, static_cast<const Win::BYTE*>(data), size);
  if (r != Win::ERROR_SUCCESS) RaiseRegistryError(JoinPath(pathText, valueName), static_cast<Win::DWORD>(r), 179);
}

void GetMsiProductInfo(const char* productCode, const char* property, char** buffer) {
  // The caller states no capacity, so the length of the present text plus its terminator is taken
  // as the usable size.
  Win::DWORD size = *buffer ? static_cast<Win::DWORD>(std::strlen(*buffer) + 1) : 0;
  Win::UINT r = Win::MsiGetProductInfoA(productCode, property, *buffer, &size);
  if (r != Win::ERROR_SUCCESS && r != Win::ERROR_MORE_DATA) throw CVORNUNIST_MSIERROR(kSource, 195, r);
  while (!*buffer || r == Win::ERROR_MORE_DATA) {
    // The pointer is nulled before the allocation, so that std::bad_alloc leaves the caller null
    // and not a freed buffer.
    delete[] * buffer;
    *buffer = nullptr;
    // The reported size leaves out the terminator: a property of 5 characters needs room for 6.
    // The loop repeats in case the property grew between the calls.
    Win::DWORD room = size + 1;
    *buffer = new char[room];  // std::bad_alloc when memory is short
    size = room;
    r = Win::MsiGetProductInfoA(productCode, property, *buffer, &size);
    if (r != Win::ERROR_SUCCESS && r != Win::ERROR_MORE_DATA) throw CVORNUNIST_MSIERROR(kSource, 205, r);
  }
}

bool ReadLeadingNumber(const char* text, long long& value) {
  const char* p = text;
  while (p && std::isspace(static_cast<unsigned char>(*p))) ++p;
  if (!p) return false;
  bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
  long long n = 0;
  for (; std::isdigit(static_cast<unsigned char>(*p)); ++p)
    if (n <= INT_MAX) n = n * 10 + (*p - '0');
  // Accumulation stops once n passes INT_MAX, so n cannot overflow. Capping at INT_MAX + 1 leaves
  // room for INT_MIN: "-99999999999" gives -2147483648, the same digits without the sign
  // 2147483647.
  if (n > INT_MAX) n = static_cast<long long>(INT_MAX) + 1;
  value = negative ? -n : n;
  if (value > INT_MAX) value = INT_MAX;
  return true;
}

}  // namespace SysInfo
