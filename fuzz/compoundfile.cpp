// Compound files from outside, written again: a file the reader accepts is
// copied entry by entry through the writer, and the copy must pass the
// reader with the same entries (names, types, places in the tree, class
// ids, state bits) and the same stream data. A file whose names the writer
// cannot take (a bad character, two equal names in one storage) is left.
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "platform/CompoundFile.h"
#include "platform/CompoundFileWriter.h"
#include "platform/WinError.h"

using Win::CompoundFile;
using Win::CompoundFileWriter;

namespace {

struct Item {
  uint8_t type;
  std::string clsid;
  uint32_t stateBits;
  std::string data;
  bool operator==(const Item&) const = default;
};

// The entries below the root by path, and the root's class id and state bits.
std::map<std::u16string, Item> Entries(const CompoundFile& file) {
  std::map<std::u16string, Item> items;
  std::vector<std::u16string> paths;
  for (const auto& e : file.Entries()) {
    std::u16string path = paths.empty() ? u"" : paths[e.parent] + u"/" + e.name;
    paths.push_back(path);
    Item item{e.type, std::string(reinterpret_cast<const char*>(e.clsid), 16), e.stateBits, {}};
    if (e.type == CompoundFile::kStream) {
      item.clsid.assign(16, '\0');  // a stream has none; the writer keeps none
      if (!file.Read(e, item.data)) KvxFuzz::Fault("a stream of an accepted file cannot be read");
    }
    items[path] = item;
  }
  return items;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CompoundFile file;
  if (file.Open(KvxFuzz::WriteInput("input.cfb", data, size)) != Win::ERROR_SUCCESS) return 0;
  CompoundFileWriter writer;
  try {
    writer = CompoundFileWriter::CopyOf(file);
  } catch (const std::invalid_argument&) {
    return 0;
  }
  std::string bytes = writer.Bytes();
  CompoundFile copy;
  if (copy.Open(KvxFuzz::WriteInput("copy.cfb", reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())) !=
      Win::ERROR_SUCCESS)
    KvxFuzz::Fault("the reader refuses what the writer wrote");
  if (Entries(copy) != Entries(file)) KvxFuzz::Fault("the copy's entries differ");
  if (CompoundFileWriter::CopyOf(file).Bytes() != bytes) KvxFuzz::Fault("the same entries gave other bytes");
  return 0;
}
