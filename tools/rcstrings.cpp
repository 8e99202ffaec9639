// Compiles string tables written in resource-script syntax (UTF-8) into a C++
// source that holds them as string-table blocks: 16 strings per block, each a
// u16 count of UTF-16 units followed by the units. The source registers the
// blocks with the platform layer when its module is loaded.
//
//   rcstrings [--check reference.rc] --out file.cpp table.rc...
//   rcstrings --header file.h reference.rc
//
// With --check, every table must hold the same ids as the reference and, per
// id, the same message inserts, printf conversions and leading blanks. Every
// table's strings must also survive the round trip through the ANSI code page
// of its language, the form in which the library hands them out.
//
// The reference table names its strings: an entry there reads `id Name "text"`.
// --header writes those names as the constants StringId::Name, so that the
// code names every string it loads and a name without a string does not
// compile. Names are unique and every string of the reference has one; the
// other tables carry no names.
#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/Utf8.h"

namespace {

struct Table {
  std::string file;
  unsigned language = 0;
  std::map<unsigned, std::string> strings;  // UTF-8
  std::map<unsigned, std::string> names;
};

[[noreturn]] void Fail(const std::string& file, int line, const std::string& what) {
  std::cerr << file << ":" << line << ": error: " << what << "\n";
  std::exit(1);
}

unsigned ParseNumber(const std::string& s) { return static_cast<unsigned>(std::stoul(s, nullptr, 0)); }

Table ReadTable(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) Fail(file, 0, "cannot open");
  Table t;
  t.file = file;
  std::string line;
  int n = 0;
  bool inBlock = false;
  static const std::regex langRe(R"(^\s*LANGUAGE\s+([0-9xXa-fA-F]+)\s*,\s*([0-9xXa-fA-F]+)\s*$)");
  static const std::regex entryRe(R"re(^\s*([0-9]+)\s*,?\s*(?:([A-Za-z_][A-Za-z0-9_]*)\s+)?"(.*)"\s*$)re");
  while (std::getline(in, line)) {
    ++n;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (n == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
    std::smatch m;
    std::string trimmed = line;
    trimmed.erase(0, trimmed.find_first_not_of(" \t"));
    if (trimmed.empty() || trimmed.rfind("//", 0) == 0 || trimmed[0] == '#') continue;
    if (std::regex_match(line, m, langRe)) {
      t.language = (ParseNumber(m[2]) << 10) | ParseNumber(m[1]);
      continue;
    }
    if (trimmed == "STRINGTABLE" || trimmed.rfind("STRINGTABLE ", 0) == 0) continue;
    if (trimmed == "BEGIN" || trimmed == "{") {
      inBlock = true;
      continue;
    }
    if (trimmed == "END" || trimmed == "}") {
      inBlock = false;
      continue;
    }
    if (!inBlock) Fail(file, n, "text outside a STRINGTABLE block");
    if (!std::regex_match(line, m, entryRe)) Fail(file, n, "expected: id \"text\" (or id Name \"text\")");
    unsigned id = ParseNumber(m[1]);
    if (id > 65535) Fail(file, n, "id out of range");
    if (m[2].matched) t.names[id] = m[2];
    std::string raw = m[3], text;
    for (size_t i = 0; i < raw.size(); ++i) {
      char c = raw[i];
      if (c == '"') {
        if (i + 1 < raw.size() && raw[i + 1] == '"') {
          text += '"';
          ++i;
          continue;
        }
        Fail(file, n, "lone quote inside a string (write \"\")");
      }
      if (c == '\\' && i + 1 < raw.size()) {
        char e = raw[++i];
        switch (e) {
          case 'n': text += '\n'; break;
          case 'r': text += '\r'; break;
          case 't': text += '\t'; break;
          case '\\': text += '\\'; break;
          case '"': text += '"'; break;
          default: Fail(file, n, std::string("unknown escape \\") + e);
        }
        continue;
      }
      text += c;
    }
    if (!t.strings.emplace(id, text).second) Fail(file, n, "duplicate id " + std::to_string(id));
  }
  if (t.language == 0) Fail(file, 0, "no LANGUAGE statement");
  return t;
}

std::u16string Utf8ToUtf16(const std::string& s, const std::string& file, unsigned id) {
  std::u16string out;
  bool invalid = false;
  Win::DecodeUtf8(reinterpret_cast<const unsigned char*>(s.data()), s.size(), out, invalid);
  if (invalid) Fail(file, 0, "invalid UTF-8 in string " + std::to_string(id));
  return out;
}

// The inserts and conversions of a text, sorted, and its leading blanks.
std::vector<std::string> Signature(const std::string& text) {
  static const std::regex insertRe(
      R"(%[1-9][0-9]?(![^!]*!)?|%[-+ #0]*[0-9]*(\.[0-9]+)?(hh|h|ll|l|I64|z)?[diouxXcsSfeEgGp])");
  std::vector<std::string> sig;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), insertRe); it != std::sregex_iterator(); ++it)
    sig.push_back(it->str());
  std::sort(sig.begin(), sig.end());
  size_t blanks = text.find_first_not_of(' ');
  sig.push_back("blanks:" + std::to_string(blanks == std::string::npos ? text.size() : blanks));
  return sig;
}

// The ANSI code page of a language, as iconv names it; null when unknown.
const char* AnsiCodePage(unsigned language) {
  switch (language & 0x3FF) {
    case 0x07:
    case 0x09:
    case 0x0C: return "CP1252";
    case 0x11: return "CP932";
    case 0x12: return "CP949";
    default: return nullptr;
  }
}

bool Convert(const char* to, const char* from, const std::string& in, std::string& out) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  out.assign(in.size() * 4 + 16, '\0');
  char* src = const_cast<char*>(in.data());
  char* dst = out.data();
  size_t srcLeft = in.size(), dstLeft = out.size();
  bool ok = iconv(cd, &src, &srcLeft, &dst, &dstLeft) != static_cast<size_t>(-1) && srcLeft == 0;
  iconv_close(cd);
  out.resize(out.size() - dstLeft);
  return ok;
}

void CheckCodePage(const Table& t) {
  const char* cp = AnsiCodePage(t.language);
  if (!cp) return;
  bool bad = false;
  for (auto& [id, text] : t.strings) {
    std::string ansi, back;
    if (!Convert(cp, "UTF-8", text, ansi) || !Convert("UTF-8", cp, ansi, back) || back != text) {
      std::cerr << t.file << ": error: string " << id << " cannot be written in code page " << cp << "\n";
      bad = true;
    }
  }
  if (bad) std::exit(1);
}

void Check(const Table& ref, const Table& t) {
  bool bad = false;
  if (t.file != ref.file && !t.names.empty()) {
    std::cerr << t.file << ": error: string " << t.names.begin()->first << " has a name; strings are named in "
              << ref.file << " only\n";
    bad = true;
  }
  for (auto& [id, text] : ref.strings) {
    auto it = t.strings.find(id);
    if (it == t.strings.end()) {
      std::cerr << t.file << ": error: string " << id << " is missing\n";
      bad = true;
    } else if (Signature(text) != Signature(it->second)) {
      std::cerr << t.file << ": error: string " << id << " has other inserts or leading blanks than " << ref.file
                << "\n";
      bad = true;
    }
  }
  for (auto& [id, text] : t.strings)
    if (!ref.strings.count(id)) {
      std::cerr << t.file << ": error: string " << id << " is not in " << ref.file << "\n";
      bad = true;
    }
  if (bad) std::exit(1);
}

void CheckNames(const Table& ref) {
  bool bad = false;
  std::map<std::string, unsigned> ids;
  for (auto& [id, text] : ref.strings) {
    auto it = ref.names.find(id);
    if (it == ref.names.end()) {
      std::cerr << ref.file << ": error: string " << id << " has no name (write: " << id << " Name \"...\")\n";
      bad = true;
    } else if (!ids.emplace(it->second, id).second) {
      std::cerr << ref.file << ": error: strings " << ids[it->second] << " and " << id << " are both named "
                << it->second << "\n";
      bad = true;
    }
  }
  if (bad) std::exit(1);
}

// A text as a one-line comment.
std::string CommentText(const std::string& text) {
  std::string c;
  for (char ch : text) c += ch == '\n' ? std::string("\\n") : ch == '\r' ? std::string("\\r") : std::string(1, ch);
  return c;
}

std::string HeaderSource(const Table& ref) {
  std::ostringstream h;
  h << "// Generated by rcstrings from " << ref.file.substr(ref.file.find_last_of('/') + 1) << "; do not edit.\n"
    << "//\n"
    << "// The ids of the library's strings, one name per string of the English\n"
    << "// table, in the order of the ids; beside each, its English text.\n"
    << "//\n"
    << "// A new string gets its name where it is written: in the English table,\n"
    << "// between its id and its text (`1301 FileNotSigned \"...\"`), in\n"
    << "// PascalCase, unique; the other languages' tables hold the same id without\n"
    << "// a name. The code then writes StringId::FileNotSigned. A string without\n"
    << "// a name, a name given twice, or a table missing an English id fails the\n"
    << "// build; a name the code uses but no table holds does not compile.\n"
    << "#pragma once\n\n#include <cstdint>\n\nnamespace StringId {\n\nenum Id : uint32_t {\n";
  for (auto& [id, text] : ref.strings)
    h << "  " << ref.names.at(id) << " = " << id << ",  // \"" << CommentText(text) << "\"\n";
  h << "};\n\n}  // namespace StringId\n";
  return h.str();
}

// Writes a file whole or not at all.
void WriteFile(const std::string& path, const std::string& content) {
  std::string tmp = path + ".tmp";
  {
    std::ofstream o(tmp, std::ios::binary);
    o << content;
    if (!o) Fail(path, 0, "cannot write");
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) Fail(path, 0, "cannot rename");
}

}  // namespace

int main(int argc, char** argv) {
  std::string out, check, header;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--out" && i + 1 < argc)
      out = argv[++i];
    else if (a == "--check" && i + 1 < argc)
      check = argv[++i];
    else if (a == "--header" && i + 1 < argc)
      header = argv[++i];
    else
      files.push_back(a);
  }
  if (!header.empty() && files.size() == 1 && out.empty() && check.empty()) {
    Table ref = ReadTable(files[0]);
    CheckNames(ref);
    WriteFile(header, HeaderSource(ref));
    return 0;
  }
  if (out.empty() || files.empty() || !header.empty()) {
    std::cerr << "usage: rcstrings [--check reference.rc] --out file.cpp table.rc...\n"
              << "       rcstrings --header file.h reference.rc\n";
    return 2;
  }
  std::vector<Table> tables;
  for (auto& f : files) tables.push_back(ReadTable(f));
  if (!check.empty()) {
    Table ref = ReadTable(check);
    for (auto& t : tables) {
      Check(ref, t);
      CheckCodePage(t);
    }
  }

  std::ostringstream src;
  src << "// Generated by rcstrings from the string tables; do not edit.\n"
      << "#include \"platform/Modules.h\"\n\nnamespace {\n\n";
  std::vector<std::string> entries;
  int blob = 0;
  for (auto& t : tables) {
    std::map<unsigned, std::vector<std::u16string>> blocks;
    for (auto& [id, text] : t.strings) {
      auto& b = blocks[(id >> 4) + 1];
      b.resize(16);
      b[id & 15] = Utf8ToUtf16(text, t.file, id);
    }
    for (auto& [block, strings] : blocks) {
      std::vector<unsigned char> bytes;
      for (auto& s : strings) {
        if (s.size() > 65535) Fail(t.file, 0, "string too long");
        bytes.push_back(s.size() & 0xFF);
        bytes.push_back(s.size() >> 8);
        for (char16_t u : s) {
          bytes.push_back(u & 0xFF);
          bytes.push_back(u >> 8);
        }
      }
      src << "const unsigned char blob" << blob << "[] = {";
      for (size_t i = 0; i < bytes.size(); ++i) src << (i % 24 ? "" : "\n  ") << unsigned(bytes[i]) << ",";
      src << "\n};\n";
      entries.push_back("{6, " + std::to_string(block) + ", " + std::to_string(t.language) + ", " +
                        std::to_string(bytes.size()) + ", blob" + std::to_string(blob) + "}");
      ++blob;
    }
  }
  src << "\nconst Win::CompiledResource entries[] = {\n";
  for (auto& e : entries) src << "  " << e << ",\n";
  src << "};\n\nconst Win::CompiledResourceTable table = {" << entries.size() << ", entries};\n\n"
      << "struct Registration {\n"
      << "  Registration() { Win::RegisterModuleResources(&table); }\n"
      << "  ~Registration() { Win::UnregisterModuleResources(&table); }\n"
      << "} registration;\n\n}  // namespace\n";

  WriteFile(out, src.str());
  return 0;
}
