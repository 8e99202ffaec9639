/*
 * Sets one key of an ini file by reading the whole file, editing its lines in memory and writing
 * it all back. A missing file counts as empty, so the write creates it with the section and key.
 * The search stays within the first matching section.
 */
#include "engine/SetupIni.h"

#include <string>
#include <vector>

#include "platform/Files.h"
#include "platform/Handles.h"
#include "platform/WinError.h"
#include "toolbox/Strings.h"

namespace KVX {

namespace {

bool ReadWhole(const char* file, std::string& text) {
  text.clear();
  Win::HANDLE h =
      Win::CreateFileA(file, Win::GENERIC_READ, Win::FILE_SHARE_READ, nullptr, Win::OPEN_EXISTING, 0, nullptr);
  if (h == Win::INVALID_HANDLE_VALUE) return Win::GetLastError() == Win::ERROR_FILE_NOT_FOUND;
  char buffer[4096];
  // A successful read of 0 bytes marks the end of the file; a failed read ends the loop with ok
  // false.
  Win::DWORD read = 0;
  bool ok = true;
  while ((ok = Win::ReadFile(h, buffer, sizeof buffer, &read, nullptr)) && read > 0) text.append(buffer, read);
  Win::CloseHandle(h);
  return ok;
}

bool WriteWhole(const char* file, const std::string& text) {
  Win::HANDLE h = Win::CreateFileA(file, Win::GENERIC_WRITE, 0, nullptr, Win::CREATE_ALWAYS, 0, nullptr);
  if (h == Win::INVALID_HANDLE_VALUE) return false;
  Win::DWORD written = 0;
  // A short write counts as failure too.
  bool ok =
      Win::WriteFile(h, text.data(), static_cast<Win::DWORD>(text.size()), &written, nullptr) && written == text.size();
  Win::CloseHandle(h);
  return ok;
}

std::string Trimmed(const std::string& s) {
  size_t b = s.find_first_not_of(" \t"), e = s.find_last_not_of(" \t\r");
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

}  // namespace

bool WriteSetupIniString(const char* section, const char* key, const char* value, const char* file) {
  std::string text;
  if (!ReadWhole(file, text)) return false;
  std::vector<std::string> lines;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    // Line ends are stripped here and written back as CR LF for every line.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    start = end + 1;
  }
  const std::string entry = std::string(key) + "=" + (value ? value : "");
  // The line count stands for "section not found".
  size_t sectionLine = lines.size(), insertAt = lines.size();
  bool done = false;
  for (size_t i = 0; i < lines.size() && !done; ++i) {
    std::string t = Trimmed(lines[i]);
    if (!t.empty() && t.front() == '[') {
      if (sectionLine != lines.size()) break;  // the next section
      // Testing the last character first keeps a lone "[" from making the length t.size() - 2 wrap
      // around.
      if (t.back() == ']' && VornToolbox::CompareNoCase(t.substr(1, t.size() - 2), section) == 0) {
        sectionLine = i;
        insertAt = i + 1;
      }
      continue;
    }
    if (sectionLine == lines.size()) continue;
    size_t equals = t.find('=');
    if (equals != std::string::npos && VornToolbox::CompareNoCase(Trimmed(t.substr(0, equals)), key) == 0) {
      lines[i] = entry;
      done = true;
    } else if (!t.empty()) {
      // Moves past each non-blank line, so a new key goes before trailing blank lines: with [S],
      // a=1, a blank line and [T], it is inserted at index 2.
      insertAt = i + 1;
    }
  }
  if (!done) {
    if (sectionLine == lines.size()) {
      lines.push_back("[" + std::string(section) + "]");
      insertAt = lines.size();
    }
    lines.insert(lines.begin() + static_cast<long>(insertAt), entry);
  }
  std::string out;
  for (auto& line : lines) out += line + "\r\n";
  return WriteWhole(file, out);
}

}  // namespace KVX
