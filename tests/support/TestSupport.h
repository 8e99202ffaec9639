// Helpers shared by the tests: a temporary directory that is removed at the
// end, environment overrides, and small file utilities.
#pragma once

#include <string>

namespace KvxTest {

// A fresh temporary directory (host path), removed with its content when the
// object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& Path() const { return path_; }
  // Host path of a name below the directory.
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  // The Windows form of the directory (Z:\...) or of a name below it.
  std::string Win() const;
  std::string Win(const std::string& name) const;

 private:
  std::string path_;
};

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value);
  ~ScopedEnv();

 private:
  std::string name_;
  std::string old_;
  bool had_;
};

std::string ReadFile(const std::string& hostPath);
void WriteFile(const std::string& hostPath, const std::string& data);
bool Exists(const std::string& hostPath);
// Runs a shell command; what it writes to stdout and stderr.
std::string RunCommand(const std::string& command, bool withStderr = true);
// Creates the Wine prefix at `hostPrefix` and waits until Wine has finished
// setting it up, so that a first msiexec does not race the prefix's creation.
void PrepareWinePrefix(const std::string& hostPrefix);

}  // namespace KvxTest
