/*
 * Gives tests scratch directories, environment overrides, whole-file access and shell commands
 * whose output comes back as a string. The two classes undo their work in their destructors, so a
 * test's surroundings are restored in reverse order of declaration, even when an assertion leaves
 * the test early. An override that names a path in a scratch directory is therefore declared after
 * that directory.
 */
#include "support/TestSupport.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace KvxTest {

namespace {
// Expects an absolute host path: "/tmp/a" becomes "Z:\tmp\a".
std::string ToWin(std::string p) {
  for (char& c : p)
    if (c == '/') c = '\\';
  return "Z:" + p;
}
}  // namespace

TempDir::TempDir() {
  // mkdtemp replaces the six X in place, so the string holds the real name afterwards.
  std::string tmpl = (std::filesystem::temp_directory_path() / "kvxtest-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Leave read-only bits no chance to block removal.
  for (auto& e : std::filesystem::recursive_directory_iterator(path_, ec))
    std::filesystem::permissions(e.path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::Win() const { return ToWin(path_); }
std::string TempDir::Win(const std::string& name) const { return ToWin(path_ + "/" + name); }

ScopedEnv::ScopedEnv(const char* name, const std::string& value) : name_(name) {
  const char* old = getenv(name);
  // Tells an unset variable from an empty one, so that the destructor removes the first and
  // restores the second.
  had_ = old != nullptr;
  if (had_) old_ = old;
  setenv(name, value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
  if (had_)
    setenv(name_.c_str(), old_.c_str(), 1);
  else
    unsetenv(name_.c_str());
}

std::string ReadFile(const std::string& hostPath) {
  std::ifstream in(hostPath, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::string& hostPath, const std::string& data) {
  std::filesystem::create_directories(std::filesystem::path(hostPath).parent_path());
  std::ofstream out(hostPath, std::ios::binary);
  out << data;
}

bool Exists(const std::string& hostPath) { return std::filesystem::exists(hostPath); }

std::string RunCommand(const std::string& command, bool withStderr) {
  std::string out;
  FILE* p = popen((withStderr ? command + " 2>&1" : command).c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

void PrepareWinePrefix(const std::string& hostPrefix) {
  std::string env = "WINEPREFIX='" + hostPrefix + "' WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=' ";
  // A variable prefix holds for one command only, so it is repeated for wineserver, which must
  // wait on the same prefix.
  RunCommand(env + "wine wineboot -i >/dev/null 2>&1; " + env + "wineserver -w");
}

}  // namespace KvxTest
