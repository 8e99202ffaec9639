// Compound files (the container format of installer databases, merge
// modules and patches): a reader that checks the whole structure when it
// opens a file, so that a damaged file is refused before the installer
// library reads it, and reads the streams of a file that passed.
//
// The check covers the header (signature, byte order, version 3 with
// 512-byte or version 4 with 4096-byte sectors, 64-byte mini sectors, the
// 4096-byte mini stream cutoff), the chains of the DIFAT, FAT, mini FAT,
// directory and every stream (inside the file, no loop, no sector claimed
// twice, each exactly as long as its size needs) and the directory (name
// lengths, entry types, the root entry, the trees of child and sibling ids in
// range and without cycles or shared entries). It takes time linear in the
// file's size. Host paths: this is the layer's own helper; the installer
// functions use it through CheckDatabaseFile (DatabaseCheck.h), and its
// class is exported for the tests only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/WinTypes.h"

namespace Win {

class KVX_EXPORT CompoundFile {
 public:
  enum EntryType : uint8_t { kStorage = 1, kStream = 2, kRoot = 5 };

  // One entry reached from the root, in the order of a walk of the trees.
  struct Entry {
    std::u16string name;
    EntryType type = kStream;
    uint32_t parent = 0;  // index in Entries() of the storage holding it
    uint64_t size = 0;
    uint32_t start = 0;
    uint8_t clsid[16] = {};  // all zero when it has none
    uint32_t stateBits = 0;
  };

  CompoundFile();
  ~CompoundFile();
  CompoundFile(const CompoundFile&) = delete;
  CompoundFile& operator=(const CompoundFile&) = delete;

  // Opens and checks the file. ERROR_INVALID_DATA with Problem() saying
  // what is wrong for a file that is not a sound compound file; the file
  // system's errors (ERROR_FILE_NOT_FOUND...) for one that cannot be read.
  DWORD Open(const std::string& hostPath);
  const std::string& Problem() const { return problem_; }

  // The entries reached from the root; the root first.
  const std::vector<Entry>& Entries() const { return entries_; }
  // Reads a stream's bytes whole. False when they cannot be read.
  bool Read(const Entry& stream, std::string& data) const;

  struct State;  // the file and its allocation tables, private to the reader

 private:
  std::unique_ptr<State> state_;
  std::vector<Entry> entries_;
  std::string problem_;
};

}  // namespace Win
