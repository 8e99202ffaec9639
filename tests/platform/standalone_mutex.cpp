// Named mutexes: existence seen across processes, lock files that cannot be
// turned against their user, and the names of those files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/Handles.h"
#include "platform/Mutex.h"
#include "platform/WinError.h"
#include "support/TestSupport.h"

using namespace KvxTest;
namespace fs = std::filesystem;

namespace {

// Exercises named mutexes through the lock files they leave in a directory that KVX_MUTEX_DIR
// points to and that belongs to one test. LockFileOf learns the file behind a name, so that a test
// can replace or fill that file before opening the mutex again. Child supplies the second process:
// it runs a piece of code, reports back, and keeps its handles until it is told to end.
class MutexTest : public ::testing::Test {
 protected:
  TempDir dir;
  ScopedEnv env{"KVX_MUTEX_DIR", dir.Path()};

  std::vector<std::string> LockFiles() const {
    std::vector<std::string> files;
    for (auto& e : fs::directory_iterator(dir.Path())) files.push_back(e.path().filename().string());
    return files;
  }
  // The lock file of a name, found by opening the mutex once.
  std::string LockFileOf(const char* name) {
    // The directory must be empty beforehand, because the single file found is taken to be the one
    // for this name. The file is expected to remain after the handle is closed.
    Win::HANDLE h = Win::CreateMutexA(nullptr, Win::FALSE, name);
    EXPECT_NE(h, nullptr);
    Win::CloseHandle(h);
    auto files = LockFiles();
    EXPECT_EQ(files.size(), 1u);
    return files.empty() ? "" : dir / files[0];
  }
};

// Runs body in a child process that then waits until its pipe is closed.
class Child {
 public:
  // Returns once body has finished in the child, or with Ready() false if a pipe could not be made
  // or the child ended early. The child leaves through _exit, so it runs none of the destructors
  // it inherited from the test.
  template <class F>
  explicit Child(F body) {
    int ready[2], done[2];
    if (pipe(ready) != 0 || pipe(done) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      // If the child kept its own copy of this write end, its read below would never see the end
      // of the pipe and it would not exit.
      close(done[1]);
      body();
      char c = 'y';
      if (write(ready[1], &c, 1) != 1) _exit(2);
      if (read(done[0], &c, 1) < 0) _exit(2);
      _exit(0);
    }
    // Without this close, a child that died before sending its byte would leave the parent blocked
    // in read.
    close(ready[1]);
    close(done[0]);
    done_ = done[1];
    char c = 0;
    ok_ = read(ready[0], &c, 1) == 1 && c == 'y';
    close(ready[0]);
  }
  ~Child() { End(); }
  bool Ready() const { return ok_; }
  void End() {
    if (pid_ <= 0) return;
    // Closing comes before waiting: the child exits only when this pipe ends, so the reverse order
    // would hang. Resetting pid_ makes a second call, such as the destructor's, do nothing.
    close(done_);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int done_ = -1;
  bool ok_ = false;
};

TEST_F(MutexTest, ExistsWhileAnotherProcessHasItOpenOrHoldsIt) {
  for (bool held : {false, true}) {
    SCOPED_TRACE(held ? "held" : "open");
    Child child([held] {
      // The handle is never closed; the mutex stays open, or held, until the process exits.
      Win::HANDLE h = Win::CreateMutexA(nullptr, Win::FALSE, "Global\\KvxTestMutex");
      if (held) Win::WaitForSingleObject(h, 0);
    });
    ASSERT_TRUE(child.Ready());
    Win::HANDLE h = Win::CreateMutexA(nullptr, Win::TRUE, "Global\\KvxTestMutex");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(Win::GetLastError(), Win::ERROR_ALREADY_EXISTS);
    // Ownership asked for at creation is not granted when the mutex exists already, so the wait
    // decides: it times out while the child holds the mutex and succeeds when the child merely has
    // it open.
    EXPECT_EQ(Win::WaitForSingleObject(h, 0), held ? Win::WAIT_TIMEOUT : Win::WAIT_OBJECT_0);
    Win::CloseHandle(h);
    child.End();
    // Nobody has it open any more: a new mutex.
    h = Win::CreateMutexA(nullptr, Win::TRUE, "Global\\KvxTestMutex");
    EXPECT_EQ(Win::GetLastError(), Win::ERROR_SUCCESS);
    Win::CloseHandle(h);
  }
}

TEST_F(MutexTest, LockFileThatIsNotOursIsRefusedAndLeftAlone) {
  std::string lock = LockFileOf("KvxPlanted");
  std::string target = dir / "victim";
  // The name's real lock file is removed to free its path for the objects planted below.
  fs::remove(lock);
  WriteFile(target, "precious");
  chmod(target.c_str(), 0600);
  struct Case {
    const char* name;
    void (*plant)(const std::string& lock, const std::string& target);
  } cases[] = {
      {"symbolic link", [](const std::string& l, const std::string& t) { fs::create_symlink(t, l); }},
      {"hard link", [](const std::string& l, const std::string& t) { fs::create_hard_link(t, l); }},
      {"fifo", [](const std::string& l, const std::string&) { mkfifo(l.c_str(), 0600); }},
      {"directory", [](const std::string& l, const std::string&) { fs::create_directory(l); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.plant(lock, target);
    // Cleared so that an error left by an earlier call cannot satisfy the check two lines on.
    Win::SetLastError(0);
    EXPECT_EQ(Win::CreateMutexA(nullptr, Win::TRUE, "KvxPlanted"), nullptr);
    EXPECT_NE(Win::GetLastError(), 0u);
    // Opening through either link would reach this file, so its content and its mode must both be
    // unchanged.
    EXPECT_EQ(ReadFile(target), "precious");
    struct stat st {};
    stat(target.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    fs::remove(lock);
  }
}

TEST_F(MutexTest, LockFileIsNeverTruncated) {
  std::string lock = LockFileOf("KvxKept");
  std::string text(100, 'x');
  WriteFile(lock, text);
  // Ownership is requested here so that the release below can succeed; creating, releasing and
  // closing must all leave the 100 bytes.
  Win::HANDLE h = Win::CreateMutexA(nullptr, Win::TRUE, "KvxKept");
  ASSERT_NE(h, nullptr);
  EXPECT_TRUE(Win::ReleaseMutex(h));
  Win::CloseHandle(h);
  EXPECT_EQ(fs::file_size(lock), text.size());
}

TEST_F(MutexTest, DistinctNamesGetDistinctShortLockFiles) {
  // Turning separators into underscores would merge the first three names, and cutting long names
  // short would merge the last three. 5000 characters would also exceed what a file name can hold.
  std::vector<std::string> names = {"Global\\Inst",
                                    "Global_Inst",
                                    "Global/Inst",
                                    "inst",
                                    std::string(250, 'n'),
                                    std::string(5000, 'n'),
                                    std::string(250, 'n') + "x"};
  std::vector<Win::HANDLE> handles;
  for (const auto& name : names) {
    Win::HANDLE h = Win::CreateMutexA(nullptr, Win::TRUE, name.c_str());
    EXPECT_NE(h, nullptr) << name.size();
    // Earlier handles stay open during the loop, so two names sharing a lock file would show up as
    // an already existing mutex.
    EXPECT_EQ(Win::GetLastError(), Win::ERROR_SUCCESS) << name.substr(0, 20);
    handles.push_back(h);
  }
  auto files = LockFiles();
  EXPECT_EQ(files.size(), names.size());
  for (const auto& f : files) EXPECT_LE(f.size(), 100u) << f;
  for (Win::HANDLE h : handles) Win::CloseHandle(h);
}

}  // namespace
