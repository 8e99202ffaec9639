// Installed-product state, read from the registry file.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/Guid.h"
#include "platform/Msi.h"
#include "platform/Registry.h"

namespace Win {

namespace {

// Ends in a separator because ProductKeyPath appends the product code directly.
constexpr const char* kProductsKey = "SOFTWARE\\KvxPlatform\\Installer\\Products\\";

// An open registry key, closed with the object.
class Key {
 public:
  // A key that cannot be opened leaves the object empty instead of failing, so callers test it or
  // let Dword return false.
  Key(HKEY parent, const std::string& path) {
    if (RegOpenKeyExA(parent, path.c_str(), 0, KEY_READ, &key_) != ERROR_SUCCESS) key_ = nullptr;
  }
  ~Key() {
    if (key_) RegCloseKey(key_);
  }
  // A copy would close the same handle a second time.
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  explicit operator bool() const { return key_ != nullptr; }
  HKEY Get() const { return key_; }

  // True only for a four-byte REG_DWORD under an open key. On false, `value` may already have been
  // written to, so it must not be used.
  bool Dword(const char* name, DWORD& value) const {
    DWORD type = 0, size = sizeof value;
    return key_ && RegQueryValueExA(key_, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) == 0 &&
           type == REG_DWORD && size == sizeof value;
  }

 private:
  HKEY key_ = nullptr;
};

// The product's key path; false for a code that is no braced GUID (it would
// otherwise name other keys).
bool ProductKeyPath(const char* productCode, std::string& path) {
  if (!IsBracedGuid(productCode)) return false;
  path = std::string(kProductsKey) + productCode;
  return true;
}

// A property's text: REG_SZ as stored, a dword in decimal.
bool PropertyText(const Key& product, const char* property, std::string& text) {
  DWORD type = 0, size = 0;
  if (RegQueryValueExA(product.Get(), property, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return false;
  if (type == REG_DWORD) {
    DWORD value = 0;
    if (!product.Dword(property, value)) return false;
    text = std::to_string(value);
    return true;
  }
  if (type != REG_SZ) return false;
  std::string data(size, '\0');
  if (RegQueryValueExA(product.Get(), property, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size) !=
      ERROR_SUCCESS)
    return false;
  // The stored size may count the terminator, so the text is cut at the first null byte.
  text.assign(data.c_str());
  return true;
}

}  // namespace

// A missing key means the product is unknown, while a key without a usable "State" value gives
// INSTALLSTATE_DEFAULT.
INSTALLSTATE MsiQueryProductStateA(const char* productCode) {
  std::string path;
  if (!productCode || !ProductKeyPath(productCode, path)) return INSTALLSTATE_INVALIDARG;
  Key product(HKEY_LOCAL_MACHINE, path);
  if (!product) return INSTALLSTATE_UNKNOWN;
  DWORD state = 0;
  if (!product.Dword("State", state)) return INSTALLSTATE_DEFAULT;
  return static_cast<INSTALLSTATE>(static_cast<int>(state));
}

INSTALLSTATE MsiQueryFeatureStateA(const char* productCode, const char* feature) {
  std::string path;
  if (!productCode || !feature || !ProductKeyPath(productCode, path)) return INSTALLSTATE_INVALIDARG;
  Key features(HKEY_LOCAL_MACHINE, path + "\\Features");
  DWORD state = 0;
  // Needs no test of the key, since Dword is false for an unopened one; a missing product and a
  // missing feature both read as unknown.
  if (!features.Dword(feature, state)) return INSTALLSTATE_UNKNOWN;
  return static_cast<INSTALLSTATE>(static_cast<int>(state));
}

// On entry *size is the buffer's room including the terminator, on return the text's length
// without it. For "1.2.3" and a size of 5, the buffer gets "1.2.", the result is ERROR_MORE_DATA
// and *size stays 5, so the caller must retry with 6.
UINT MsiGetProductInfoA(const char* productCode, const char* property, char* buffer, DWORD* size) {
  std::string path;
  if (!productCode || !property || (buffer && !size) || !ProductKeyPath(productCode, path))
    return ERROR_INVALID_PARAMETER;
  Key product(HKEY_LOCAL_MACHINE, path);
  if (!product) return ERROR_UNKNOWN_PRODUCT;
  std::string text;
  if (!PropertyText(product, property, text)) return ERROR_UNKNOWN_PROPERTY;
  UINT result = ERROR_SUCCESS;
  if (buffer) {
    if (*size > text.size()) {
      std::memcpy(buffer, text.c_str(), text.size() + 1);
    } else {
      result = ERROR_MORE_DATA;
      // With no room at all the buffer is left untouched, as *size - 1 would wrap around.
      if (*size > 0) {
        std::memcpy(buffer, text.data(), *size - 1);
        buffer[*size - 1] = '\0';
      }
    }
  }
  if (size) *size = static_cast<DWORD>(text.size());
  return result;
}

}  // namespace Win
