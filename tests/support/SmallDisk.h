// A small disk for the tests of full disks: a tmpfs of a given size mounted
// on a fresh directory, unmounted when the object goes. Mounting needs root;
// where it fails, Reason() says why and the test skips:
//
//   KvxTest::SmallDisk disk(1 << 20);
//   if (!disk.Mounted()) GTEST_SKIP() << disk.Reason();
#pragma once

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace KvxTest {

class SmallDisk {
 public:
  explicit SmallDisk(size_t bytes) : path_(dir_ / "disk") {
    std::string options = "size=" + std::to_string(bytes) + ",mode=0777";
    if (mkdir(path_.c_str(), 0777) != 0 || mount("tmpfs", path_.c_str(), "tmpfs", 0, options.c_str()) != 0)
      reason_ = "a tmpfs cannot be mounted here (" + std::string(std::strerror(errno)) + ")";
  }
  ~SmallDisk() {
    if (Mounted()) umount2(path_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool Mounted() const { return reason_.empty(); }
  const std::string& Reason() const { return reason_; }
  // The mounted directory (host path), and a name below it.
  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  // Fills the disk with the file "filler" until `room` bytes at most are
  // left (tmpfs counts whole pages).
  void Fill(size_t room = 0) {
    int fd = open((*this / "filler").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd < 0) return;
    std::vector<char> block(4096, 'f');
    while (write(fd, block.data(), block.size()) > 0) {
    }
    struct stat st;
    if (fstat(fd, &st) == 0) {
      off_t keep = st.st_size > static_cast<off_t>(room) ? st.st_size - static_cast<off_t>(room) : 0;
      if (ftruncate(fd, keep) != 0) keep = 0;
    }
    close(fd);
  }
  // Makes the disk roomy again.
  void Empty() { unlink((*this / "filler").c_str()); }

  // The names in the mounted directory, hidden ones included, "filler" left
  // out, sorted.
  std::vector<std::string> Names() const {
    std::vector<std::string> out;
    for (const std::string& line : Lines(RunCommand("ls -A '" + path_ + "'", false)))
      if (line != "filler") out.push_back(line);
    return out;
  }

 private:
  static std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
      size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      if (end > at) out.push_back(text.substr(at, end - at));
      at = end + 1;
    }
    return out;
  }

  TempDir dir_;
  std::string path_;
  std::string reason_;
};

}  // namespace KvxTest
