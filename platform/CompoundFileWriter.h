// A compound-file writer: the whole file from a tree of storages and streams
// held in memory, in the form that CompoundFile (CompoundFile.h) reads and
// checks. Version 3 with 512-byte sectors and 64-byte mini sectors; streams
// under 4096 bytes live in the mini stream. Each storage's children are kept
// in the order of the format's name comparison (shorter name first, then code
// unit by code unit after upper-casing) as a balanced red-black tree, as
// Windows looks entries up. The same entries give the same bytes (every time
// is zero), in time linear in the file's size.
//
// Host paths: the layer's own helper, like the reader; its class is exported
// for the tests only.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/CompoundFile.h"
#include "platform/WinTypes.h"

namespace Win {

class KVX_EXPORT CompoundFileWriter {
 public:
  static constexpr uint32_t kRoot = 0;

  CompoundFileWriter();  // holds the root entry only

  // The class id of the root or a storage; std::invalid_argument for a
  // stream or an index out of range.
  void SetClass(uint32_t entry, const uint8_t clsid[16]);
  void SetStateBits(uint32_t entry, uint32_t bits);

  // A storage or a stream under `parent` (kRoot or a storage); returns its
  // index. Names are 1 to 31 UTF-16 code units without '/', '\\', ':', '!'
  // or a zero, unique within the parent under the format's comparison;
  // a bad name or parent, or a stream of more than 2 GiB, throws
  // std::invalid_argument.
  uint32_t AddStorage(uint32_t parent, std::u16string name);
  uint32_t AddStream(uint32_t parent, std::u16string name, std::string data);

  // Replaces the data of a stream; std::invalid_argument as AddStream.
  void SetData(uint32_t stream, std::string data);

  // Every entry of `file` (one that Open accepted) with its class id and
  // state bits, the entry at position i of file.Entries() at index i.
  // std::invalid_argument when a name cannot be written (as AddStorage),
  // std::runtime_error when a stream cannot be read.
  static CompoundFileWriter CopyOf(const CompoundFile& file);

  // The whole file. DIFAT sectors follow the FAT when it needs more than
  // 109 sectors. std::bad_alloc when the file does not fit in memory,
  // std::length_error past the sectors a file can number.
  std::string Bytes() const;

  // The format's name order: true when `a` comes before `b`; two names
  // that are equal under it cannot share a storage.
  static bool NameBefore(const std::u16string& a, const std::u16string& b);

  // What the writer holds of one entry.
  struct Node {
    std::u16string name;
    uint8_t type;
    uint32_t parent;
    uint8_t clsid[16] = {};
    uint32_t stateBits = 0;
    std::string data;
    std::vector<uint32_t> children;
  };

 private:
  uint32_t Add(uint32_t parent, std::u16string name, uint8_t type, std::string data);

  std::vector<Node> nodes_;                   // by index; the root first
  std::unordered_set<std::u16string> names_;  // each entry's parent and upper-cased name
};

}  // namespace Win
