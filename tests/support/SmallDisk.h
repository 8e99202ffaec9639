// A small tmpfs mounted on a folder for the life of the object, for tests of
// what a writer does when the disk is full. Mounting needs root; a test that
// cannot mount skips with the reason.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace KvxTest {

class SmallDisk {
 public:
  // Creates `hostDir` when missing and mounts a tmpfs of `bytes` on it.
  SmallDisk(const std::string& hostDir, size_t bytes);
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool Mounted() const { return mounted_; }
  // Why the tmpfs could not be mounted.
  const std::string& Why() const { return why_; }
  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  // Takes every byte that is left, with a file of its own; Free gives it back.
  void Fill();
  void Free();
  // The names on the disk, hidden ones included and the filler left out,
  // sorted: what a failed write must not leave behind.
  std::vector<std::string> Names() const;

 private:
  std::string path_;
  std::string why_;
  bool mounted_ = false;
};

}  // namespace KvxTest
