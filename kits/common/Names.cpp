/*
 * Checks and makes names for installer databases and Windows paths. The plain functions test or
 * convert a single text and keep no state. ShortNameSet remembers the 8.3 names already used, so
 * each name it makes differs from those before it; names that exist already have to be reserved
 * before new ones are assigned.
 */
#include "kits/common/Names.h"

#include <cstring>

namespace Kits {

namespace {

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool IsIdentifierChar(char c) { return IsAsciiLetter(c) || IsAsciiDigit(c) || c == '_' || c == '.'; }

// Characters a short name may hold besides letters and digits.
bool IsShortNameChar(char c) {
  // The test for c is needed because strchr also finds the terminating zero.
  return IsAsciiLetter(c) || IsAsciiDigit(c) || (c && std::strchr("_-!#$%&'()@^`{}~", c));
}

// Drops characters that are not allowed and does not count them, so "Read Me First" cut to 8 gives
// "READMEFI".
std::string ShortPart(const std::string& text, size_t maxLength) {
  std::string out;
  for (char c : text) {
    if (out.size() == maxLength) break;
    if (IsShortNameChar(c)) out += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  }
  return out;
}

// Folders that Windows Installer resolves itself; a Directory row for one
// only needs to exist.
const char* const kStandardFolders[] = {
    "ProgramFilesFolder",  "ProgramFiles64Folder", "CommonFilesFolder", "CommonFiles64Folder", "ProgramMenuFolder",
    "StartMenuFolder",     "StartupFolder",        "DesktopFolder",     "AppDataFolder",       "LocalAppDataFolder",
    "CommonAppDataFolder", "PersonalFolder",       "WindowsFolder",     "SystemFolder",        "System64Folder",
    "TempFolder",          "FontsFolder",          "SendToFolder",      "FavoritesFolder",     "TemplateFolder",
};

}  // namespace

// The comparison is case-sensitive.
bool IsStandardFolder(const char* name) {
  for (const char* f : kStandardFolders)
    if (std::strcmp(f, name) == 0) return true;
  return false;
}

bool IsIdentifier(const char* text, size_t maxLength) {
  if (!text || !*text) return false;
  size_t n = std::strlen(text);
  if (n > maxLength) return false;
  if (!IsAsciiLetter(text[0]) && text[0] != '_') return false;
  for (size_t i = 0; i < n; ++i)
    if (!IsIdentifierChar(text[i])) return false;
  return true;
}

// Different texts can give the same result: "a b" and "a_b" both become "a_b". The length is cut
// last, so it also covers the "_" put before a leading digit, as in "_1a" for "1a".
std::string MakeIdentifier(const std::string& text, size_t maxLength) {
  std::string out;
  for (char c : text) out += IsIdentifierChar(c) ? c : '_';
  if (out.empty() || !(IsAsciiLetter(out[0]) || out[0] == '_')) out.insert(out.begin(), '_');
  if (out.size() > maxLength) out.resize(maxLength);
  return out;
}

bool IsNameComponent(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  // Unsigned, so that bytes from 128 up are not negative and taken for control characters. Testing
  // for values below 32 first also keeps a zero byte away from strchr.
  for (unsigned char c : name)
    if (c < 32 || std::strchr("\\/:*?\"<>|", c)) return false;
  char last = name.back();
  // Windows drops a trailing space or dot, so such a name would end up as a different one.
  return last != ' ' && last != '.';
}

// An empty path is valid and has no components. "a\b\" gives a and b, while "\a", "a\\b", "C:\a"
// and "..\a" are refused, so an accepted path cannot climb out of its base folder. After a
// refusal, components still holds the parts before the bad one.
bool SplitRelativePath(const std::string& path, std::vector<std::string>& components) {
  components.clear();
  if (path.empty()) return true;
  std::string part;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '\\' || path[i] == '/') {
      if (i == path.size() && part.empty() && !components.empty()) break;  // one trailing "\"
      if (!IsNameComponent(part)) return false;
      components.push_back(part);
      part.clear();
    } else {
      part += path[i];
    }
  }
  return true;
}

// Changes ASCII letters only; other bytes stay as they are, whatever the locale.
std::string FoldCase(const std::string& text) {
  std::string out = text;
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return out;
}

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

bool IsShortName(const std::string& name) {
  size_t dot = name.find('.');
  std::string base = name.substr(0, dot);
  std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
  // Splitting at the first dot leaves any second dot in ext, so "a.b.c" fails here although "b.c"
  // is only three characters long.
  if (base.empty() || base.size() > 8 || ext.size() > 3 || ext.find('.') != std::string::npos) return false;
  if (dot != std::string::npos && ext.empty()) return false;
  for (char c : base + ext)
    if (!IsShortNameChar(c)) return false;
  return true;
}

void ShortNameSet::Reserve(const std::string& defaultName) {
  // Takes the part before "|" of a "short|long" pair, or the whole text if there is no bar.
  used_.insert(FoldCase(defaultName.substr(0, defaultName.find('|'))));
}

std::string ShortNameSet::Assign(const std::string& longName) {
  // A name that is already short is returned unchanged, without a bar, but entered in upper case,
  // so "Setup.exe" and "SETUP.EXE" count as the same.
  if (IsShortName(longName) && used_.insert(FoldCase(longName)).second) return longName;
  size_t dot = longName.rfind('.');
  std::string base = ShortPart(longName.substr(0, dot), 8);
  std::string ext = dot == std::string::npos ? "" : ShortPart(longName.substr(dot + 1), 3);
  if (base.empty()) base = "_";
  for (unsigned n = 1;; ++n) {
    std::string tail = "~" + std::to_string(n);
    // The tail takes its room from the base, so the two never exceed 8 characters. "Read Me
    // First.html" becomes "README~1.HTM", and with n at 10 it is "READM~10.HTM". ShortPart has
    // already made the letters upper case, so the candidate can be compared with used_ as it is.
    std::string candidate = base.substr(0, 8 - tail.size()) + tail + (ext.empty() ? "" : "." + ext);
    if (used_.insert(candidate).second) return candidate + "|" + longName;
  }
}

}  // namespace Kits
