// What the installed-system lists share (source ZQSystemInfoUtil): reading
// registry keys as the lists do, the two registry writers, and the product
// information of Windows Installer.
//
// Reading: keys under HKEY_LOCAL_MACHINE opened for reading; subkeys and
// values enumerated from index 0 until a call fails (a name longer than the
// name buffer included); a value whose data does not fit the data buffer is
// skipped; texts only as REG_SZ, numbers only as REG_DWORD.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/Registry.h"

namespace SysInfo {

// The root of every list, below HKEY_LOCAL_MACHINE.
constexpr const char* kInstallerRoot = "Software\\Morvane\\Common\\Installer\\";

// One value as read: its name, type and data (exactly the reported size).
struct RegValue {
  std::string name;
  Win::DWORD type = Win::REG_NONE;
  std::string data;

  bool IsText() const { return type == Win::REG_SZ; }
  bool IsNumber() const { return type == Win::REG_DWORD && data.size() == 4; }
  // The data up to its first NUL.
  std::string Text() const;
  uint32_t Number() const;
};

// A key opened for reading, closed with the object.
class RegReader {
 public:
  RegReader(Win::HKEY parent, const std::string& subKey);
  ~RegReader();
  RegReader(const RegReader&) = delete;
  RegReader& operator=(const RegReader&) = delete;

  bool IsOpen() const { return key_ != nullptr; }
  Win::HKEY Get() const { return key_; }
  // Subkey names, nameChars with the terminator.
  std::vector<std::string> SubkeyNames(uint32_t nameChars) const;
  // Values in enumeration order.
  std::vector<RegValue> Values(uint32_t nameChars, uint32_t dataBytes) const;

 private:
  Win::HKEY key_ = nullptr;
};

// Creates or opens a key (in a transaction when one is given). Raises
// CVORNUNIST_CANNOT_ACCESS_REGISTRY (ZQSystemInfoUtil, line 145) with the
// path "%s%s" of pathText and subKey (subKey alone for an empty pathText)
// and the system's code.
Win::HKEY CreateRegistryKey(const char* pathText, Win::HKEY parent, const char* subKey, Win::DWORD options,
                            Win::REGSAM access, Win::HANDLE transaction = nullptr);
// Sets a value; raises as CreateRegistryKey, at line 179, with the value's
// name.
void SetRegistryValue(const char* pathText, Win::HKEY key, const char* valueName, Win::DWORD type, const void* data,
                      Win::DWORD size);
// Raises CVORNUNIST_CANNOT_ACCESS_REGISTRY (line 179) with pathText itself.
[[noreturn]] void RaiseRegistryError(const std::string& path, Win::DWORD code, int line);

// A product property of Windows Installer into *buffer (new[]; grown as
// needed, the caller deletes it). Raises CVORNUNIST_MSIERROR (lines 195 and
// 205) and std::bad_alloc.
void GetMsiProductInfo(const char* productCode, const char* property, char** buffer);

// The decimal number at the start of a text: optional white space, an
// optional sign, the digits; false without digits. Clamped to the int range.
bool ReadLeadingNumber(const char* text, long long& value);

}  // namespace SysInfo
