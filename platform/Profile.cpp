/*
 * Reads start in Load, which turns the file name into a host path and takes a shared parsed text
 * from the cache; the answer is then cut or joined into the caller's buffer. Writes check their
 * texts first and end in UpdateProfile, which locks the folder, parses the bytes afresh from disk
 * and hands the text to a small change function. That function reports whether anything changed,
 * and this decides whether the file is saved. Readers set the last error as their final step,
 * because the calls before it may overwrite it.
 */
#include "platform/Profile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Files.h"
#include "platform/ProfileCache.h"
#include "platform/ProfileText.h"
#include "platform/WinError.h"

namespace Win {

using profile::ProfileText;

namespace {

// The host path of an ini file name; false with the last error set.
bool ProfileHostPath(const char* fileName, std::string& host) {
  if (!fileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  std::string path = ArgumentPath(fileName);
  // The test runs on the converted path: one with no separator and no drive colon is a bare name.
  if (path.find_first_of("\\/:") == std::string::npos) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  return MapToHost(path, host);
}

// The parsed file, or null with `error` set.
std::shared_ptr<const ProfileText> Load(const char* fileName, DWORD& error) {
  std::string host;
  if (!ProfileHostPath(fileName, host)) {
    error = GetLastError();
    return nullptr;
  }
  // The result shares ownership with the cache, so sections and entries found in it stay valid
  // while the caller holds the pointer, even if the cache drops the file meanwhile.
  return profile::LoadProfile(host, error);
}

// A value as read: one pair of matching quotes dropped.
std::string_view Unquote(std::string_view v) {
  // The length test keeps a lone quote from matching itself. Only the outer pair goes, so "'a'" in
  // double quotes becomes 'a' with its single quotes.
  if (v.size() >= 2 && (v[0] == '"' || v[0] == '\'') && v.back() == v[0]) return v.substr(1, v.size() - 2);
  return v;
}

std::string_view DefaultText(const char* defaultValue) {
  // Spaces are cut before the quotes are looked at, so blanks inside a quoted default survive
  // while those after the closing quote do not hide it.
  std::string_view d = defaultValue ? defaultValue : "";
  while (!d.empty() && d.back() == ' ') d.remove_suffix(1);
  return Unquote(d);
}

// Needs size of at least 1, as size - 1 would wrap at 0; the callers return early for that.
// "hello" with size 4 gives "hel" and a NUL, and the result is 3.
DWORD CopyValue(std::string_view text, char* out, DWORD size) {
  size_t n = std::min<size_t>(text.size(), size - 1);
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
  return static_cast<DWORD>(n);
}

// Copies NUL-separated items with a second NUL at the end. An empty list is
// one NUL, or two with `emptyAsPair`. `cut` tells whether it did not fit.
DWORD CopyList(const std::vector<std::string>& items, char* out, DWORD size, bool emptyAsPair, bool& cut) {
  std::string joined;
  for (auto& i : items) {
    joined += i;
    joined += '\0';
  }
  if (joined.empty() && emptyAsPair) joined += '\0';
  // Each item already carries its NUL, so the 1 added is the list's own terminator. Items "a" and
  // "bc" join to 5 bytes and need size 6. With size 5 the first 3 bytes are copied, two NULs
  // follow and the result is 3.
  cut = joined.size() + 1 > size;
  if (!cut) {
    std::memcpy(out, joined.data(), joined.size());
    out[joined.size()] = '\0';
    // An empty list counts as 0 even when two NULs were written for it.
    return static_cast<DWORD>(items.empty() ? 0 : joined.size());
  }
  // Two NULs do not fit in one byte, and size - 2 below would wrap.
  if (size < 2) {
    out[0] = '\0';
    return 0;
  }
  std::memcpy(out, joined.data(), size - 2);
  out[size - 2] = out[size - 1] = '\0';
  return size - 2;
}

// Entries standing before the first header form a section without a header; it has no name to list
// and is skipped.
std::vector<std::string> SectionNames(const ProfileText& text) {
  std::vector<std::string> names;
  for (auto& s : text.sections())
    if (s.header != profile::Section::kNoHeader) names.push_back(text.ToAnsi(s.name));
  return names;
}

std::vector<std::string> KeyNames(const ProfileText& text, const profile::Section& section) {
  std::vector<std::string> names;
  for (auto& e : section.entries)
    if (e.hasValue && !e.comment) names.push_back(text.ToAnsi(e.name));
  return names;
}

// Lines are rebuilt from the trimmed name and value, so blanks around '=' disappear, but quotes
// stay: k = "v" comes out as k="v".
std::vector<std::string> SectionLines(const ProfileText& text, const profile::Section& section) {
  std::vector<std::string> lines;
  for (auto& e : section.entries)
    if (!e.comment) lines.push_back(text.ToAnsi(e.hasValue ? e.name + "=" + e.value : e.name));
  return lines;
}

bool HasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// A header's name ends at its first ']', so "a]b" would be read back as section "a".
bool IsSafeSection(std::string_view s) { return !HasLineBreak(s) && s.find(']') == std::string_view::npos; }

// Blanks are skipped before the '[' test because header detection skips them too. With '=' in the
// key, "a=b" set to "c" would be read back as key "a" with value "b=c".
bool IsSafeKey(std::string_view k) {
  std::string_view t = profile::TrimLeft(k);
  return !HasLineBreak(k) && k.find('=') == std::string_view::npos && (t.empty() || t[0] != '[');
}

// Serializes writers of one folder, across threads and processes.
class FolderLock {
 public:
  // The lock is on the folder, not the ini file: the file may not exist yet, and saving replaces
  // it by a rename, which would leave a lock on the old inode.
  explicit FolderLock(const std::string& filePath) {
    size_t slash = filePath.rfind('/');
    // A file directly under the root, such as "/a.ini", has its slash at 0 and locks "/".
    std::string dir = slash == 0 || slash == std::string::npos ? "/" : filePath.substr(0, slash);
    fd_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) {
      error_ = errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : ErrorFromErrno(errno);
      return;
    }
    while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  ~FolderLock() {
    // Closing the descriptor also releases the lock.
    if (fd_ >= 0) ::close(fd_);
  }
  DWORD error() const { return error_; }

 private:
  int fd_ = -1;
  DWORD error_ = ERROR_SUCCESS;
};

// Locks, re-reads, applies `change` and saves the file when it changed.
// A change that only deletes is not applied to a missing file.
BOOL UpdateProfile(const char* fileName, bool deletes, const std::function<bool(ProfileText&)>& change) {
  std::string host;
  if (!ProfileHostPath(fileName, host)) return FALSE;
  // Taken before the read and held until return, so the change is applied to what the previous
  // writer left and no other writer using this lock gets between read and rename.
  FolderLock lock(host);
  if (lock.error() != ERROR_SUCCESS) {
    SetLastError(lock.error());
    return FALSE;
  }
  std::string bytes;
  DWORD error = profile::ReadProfileBytes(host, bytes);
  // Only a missing file may go on, as empty text to be created; a missing folder has another code
  // and fails here.
  bool missing = error == ERROR_FILE_NOT_FOUND;
  if (error != ERROR_SUCCESS && !missing) {
    SetLastError(error);
    return FALSE;
  }
  if (!missing && (GetFileAttributesA(HostToWindows(host).c_str()) & FILE_ATTRIBUTE_READONLY)) {
    SetLastError(ERROR_ACCESS_DENIED);  // the rename would replace it anyway
    return FALSE;
  }
  if (missing && deletes) {
    SetLastError(ERROR_SUCCESS);
    return TRUE;
  }
  ProfileText text = ProfileText::Parse(bytes);
  // The change must stand first, since || would skip it for a missing file.
  if (change(text) || missing) {
    // This comes before the rename, while the path still leads to the inode the cached entry is
    // keyed by; afterwards the lookup would find the new file's identity instead.
    profile::ForgetProfile(host);
    if (!WriteWholeFileAtomic(HostToWindows(host), text.Serialize())) return FALSE;
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

}  // namespace

DWORD GetPrivateProfileStringA(const char* section, const char* key, const char* defaultValue, char* returned,
                               DWORD size, const char* fileName) {
  if (!returned || size == 0) return 0;
  DWORD error = ERROR_SUCCESS;
  // A null text is not an early exit: it leads to an empty list or the default below, and the load
  // error is reported at the end.
  auto text = Load(fileName, error);
  DWORD result = 0;
  bool cut = false;
  if (!section) {
    result = CopyList(text ? SectionNames(*text) : std::vector<std::string>(), returned, size, false, cut);
  } else {
    const profile::Section* s = text ? text->FindSection(section) : nullptr;
    if (!key) {
      std::vector<std::string> keys = s ? KeyNames(*text, *s) : std::vector<std::string>();
      // A section that exists but has no "key=value" lines is treated like a missing one. The
      // default is copied as given here, without the trimming and unquoting used for a single key.
      if (keys.empty())
        result = CopyValue(defaultValue ? defaultValue : "", returned, size);
      else
        result = CopyList(keys, returned, size, false, cut);
      if (!keys.empty() && size == 1) error = ERROR_INVALID_PARAMETER;
    } else {
      const profile::Entry* e = s ? text->FindEntry(*s, key) : nullptr;
      // A line without '=' has no value and gives the default.
      if (e && e->hasValue)
        result = CopyValue(text->ToAnsi(Unquote(e->value)), returned, size);
      else
        result = CopyValue(DefaultText(defaultValue), returned, size);
    }
  }
  SetLastError(error);
  return result;
}

UINT GetPrivateProfileIntA(const char* section, const char* key, int defaultValue, const char* fileName) {
  char buffer[64];
  // With "" as the default, a missing key and an empty value both return 0, so one test covers
  // them. A longer value is cut to 63 characters.
  if (GetPrivateProfileStringA(section, key, "", buffer, sizeof buffer, fileName) == 0)
    return static_cast<UINT>(defaultValue);
  const char* p = buffer;
  while (*p && static_cast<unsigned char>(*p) <= ' ') ++p;
  bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  unsigned base = 10;
  // The sign comes before the prefix, and only lower-case prefixes count: "-0x10" gives 16
  // negated, 0xFFFFFFF0, while "0X10" stops at the X and gives 0.
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'o' || p[1] == 'b')) {
    base = p[1] == 'x' ? 16 : p[1] == 'o' ? 8 : 2;
    p += 2;
  }
  UINT value = 0;
  for (;; ++p) {
    unsigned c = static_cast<unsigned char>(*p), digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else
      break;
    // A digit outside the base ends the number like any other character: "12ab" is 12 and "0b12"
    // is 1. A value with no leading digits gives 0, not the default.
    if (digit >= base) break;
    // Unsigned arithmetic wraps, so 4294967297 becomes 1.
    value = value * base + digit;
  }
  return negative ? 0u - value : value;
}

DWORD GetPrivateProfileSectionA(const char* section, char* returned, DWORD size, const char* fileName) {
  if (!returned || size == 0) return 0;
  DWORD error = ERROR_SUCCESS;
  auto text = Load(fileName, error);
  const profile::Section* s = text && section ? text->FindSection(section) : nullptr;
  bool cut = false;
  DWORD result = CopyList(s ? SectionLines(*text, *s) : std::vector<std::string>(), returned, size, true, cut);
  // A null section overrides the load error. An empty list is never cut at size 2 or more, so the
  // error of a missing file is not replaced by the buffer error.
  if (!section)
    error = ERROR_INVALID_PARAMETER;
  else if (cut && size >= 2)
    error = ERROR_INSUFFICIENT_BUFFER;
  SetLastError(error);
  return result;
}

DWORD GetPrivateProfileSectionNamesA(char* returned, DWORD size, const char* fileName) {
  return GetPrivateProfileStringA(nullptr, nullptr, nullptr, returned, size, fileName);
}

BOOL WritePrivateProfileStringA(const char* section, const char* key, const char* value, const char* fileName) {
  if (!section && !key && !value) {
    SetLastError(ERROR_SUCCESS);
    return FALSE;
  }
  if (!section) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  // All texts are checked before the lock is taken or the file is read, so a refusal has no effect
  // on disk.
  if (!IsSafeSection(section) || (key && !IsSafeKey(key)) || (value && HasLineBreak(value))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The views point into the caller's strings; this holds because UpdateProfile runs the change
  // before it returns.
  std::string_view s = profile::TrimLeft(section);
  if (!key) return UpdateProfile(fileName, true, [&](ProfileText& t) { return t.DeleteSection(s); });
  std::string_view k = profile::TrimLeft(key);
  if (!value) return UpdateProfile(fileName, true, [&](ProfileText& t) { return t.DeleteKey(s, k); });
  std::string_view v = profile::TrimLeft(value);
  return UpdateProfile(fileName, false, [&](ProfileText& t) { return t.SetValue(s, k, v); });
}

BOOL WritePrivateProfileSectionA(const char* section, const char* entries, const char* fileName) {
  if (!section) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  if (!IsSafeSection(section)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string_view s = profile::TrimLeft(section);
  if (!entries) return UpdateProfile(fileName, true, [&](ProfileText& t) { return t.DeleteSection(s); });
  std::vector<std::string> lines;
  // Each step passes one entry and its NUL; the first empty entry ends the walk.
  for (const char* p = entries; *p; p += std::strlen(p) + 1) {
    std::string_view entry = profile::TrimLeft(p);
    size_t eq = entry.find('=');
    // This stands before entries without '=' are dropped, so a line break in one of those still
    // refuses the whole call.
    if (HasLineBreak(entry) || eq == 0 || (eq != std::string_view::npos && !IsSafeKey(entry.substr(0, eq)))) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    if (eq == std::string_view::npos) continue;
    // Only left sides are trimmed: " a = 1" is stored as "a =1".
    lines.push_back(std::string(entry.substr(0, eq)) + "=" + std::string(profile::TrimLeft(entry.substr(eq + 1))));
  }
  // An empty list is still a write, which leaves or creates a section with just its header.
  return UpdateProfile(fileName, false, [&](ProfileText& t) { return t.ReplaceSection(s, lines); });
}

}  // namespace Win
