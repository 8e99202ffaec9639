/*
 * Caps a folder at a fixed number of bytes by mounting a tmpfs over it, so that writes there can
 * run out of space. The constructor records either success or the reason for the failure, and the
 * destructor unmounts only after a success. Fill and Free work through one hidden file, which
 * Names leaves out.
 */
#include "support/SmallDisk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace KvxTest {

namespace {
const char FillerName[] = ".filler";
}

SmallDisk::SmallDisk(const std::string& hostDir, size_t bytes) : path_(hostDir) {
  ::mkdir(path_.c_str(), 0755);
  std::string options = "size=" + std::to_string(bytes);
  if (::mount("tmpfs", path_.c_str(), "tmpfs", 0, options.c_str()) != 0) {
    why_ = "cannot mount a tmpfs on " + path_ + ": " + std::strerror(errno);
    return;
  }
  mounted_ = true;
}

SmallDisk::~SmallDisk() {
  if (mounted_ && ::umount(path_.c_str()) != 0) ::umount2(path_.c_str(), MNT_DETACH);
}

void SmallDisk::Fill() {
  int fd = ::open((*this / FillerName).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  std::vector<char> block(4096, 'x');
  // The block is halved at the first short or failed write, from 4096 down to 1, so a remainder
  // smaller than a block is used up too.
  for (size_t size = block.size(); size > 0; size /= 2)
    while (::write(fd, block.data(), size) == static_cast<ssize_t>(size)) {
    }
  ::close(fd);
}

void SmallDisk::Free() { ::unlink((*this / FillerName).c_str()); }

std::vector<std::string> SmallDisk::Names() const {
  std::vector<std::string> names;
  DIR* d = ::opendir(path_.c_str());
  while (dirent* e = d ? ::readdir(d) : nullptr) {
    std::string name = e->d_name;
    if (name != "." && name != ".." && name != FillerName) names.push_back(name);
  }
  if (d) ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace KvxTest
