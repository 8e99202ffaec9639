// Compound file writer: every sector is placed before a byte is written,
// each stream in one run of sectors, so that each chain is a run of
// consecutive numbers and the FAT is filled in one pass. The file holds, in
// order: the header, the large streams, the mini stream, the mini FAT, the
// directory, the FAT and the DIFAT.
#include "platform/CompoundFileWriter.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "platform/ByteOrder.h"
#include "platform/CompoundFile.h"
#include "platform/CompoundFileFormat.h"

namespace Win {

using namespace cfb;

namespace {

// The shift is the base and the size is derived from it: WriteHeader stores the shift 9, while the
// layout counts in units of 512 bytes.
constexpr uint32_t kSectorShift = 9, kSectorSize = 1u << kSectorShift;
constexpr uint32_t kMiniSectorSize = 1u << kMiniSectorShift;
constexpr uint32_t kIdsPerSector = kSectorSize / 4;
constexpr uint32_t kEntriesPerSector = kSectorSize / kEntrySize;
// The limit is inclusive, and it fits the 32-bit size field that WriteEntry fills.
constexpr uint64_t kMaxStreamSize = 0x80000000;  // what a version 3 size may hold
constexpr uint8_t kRed = 0, kBlack = 1;
constexpr uint16_t kMinorVersion = 0x003E, kMajorVersion = 3;
const std::u16string kRootName = u"Root Entry";

// Rounds up: 513 bytes need two 512-byte sectors, 512 need one and 0 need none. The sum is taken
// in 64 bits.
uint64_t Units(uint64_t bytes, uint32_t unit) { return (bytes + unit - 1) / unit; }

// The upper case that the name order compares: the letters of ASCII,
// Latin-1, Latin Extended-A, Greek and Cyrillic; other code units as they are.
char16_t Upper(char16_t c) {
  if (c < 0x80) return c >= u'a' && c <= u'z' ? c - 0x20 : c;
  // 0xF7 is the division sign in the middle of the lower-case letters, and it has no upper case.
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 0x20;
  if (c == 0xFF) return 0x178;
  if (c == 0x131) return u'I';  // the dotless i
  if (c == 0x17F) return u'S';  // the long s
  // In these ranges the upper case is the even number and the lower case the odd one after it, so
  // clearing the low bit maps 0x101 to 0x100.
  if ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) return c & ~1;
  // Here the pairs start at an odd number, so an even code unit steps down by one: 0x13A becomes
  // 0x139.
  if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c & 1) ? c : c - 1;
  // 0x3C2, the final sigma, stays as it is: the code unit 0x20 below it is no letter.
  if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return c - 0x20;
  if (c >= 0x430 && c <= 0x44F) return c - 0x20;
  if (c >= 0x450 && c <= 0x45F) return c - 0x50;
  return c;
}

void CheckSize(const std::string& data) {
  if (data.size() > kMaxStreamSize) throw std::invalid_argument("a compound file stream of more than 2 GiB");
}

// The root's name does not pass through here. For the others the bound keeps the name inside the
// entry's 64-byte field: 31 code units take 31 * 2 + 2 = 64 bytes, 32 would take 66.
void CheckName(const std::u16string& name) {
  if (name.empty() || name.size() * 2 + 2 > kMaxNameBytes)
    throw std::invalid_argument("a compound file name has 1 to 31 code units");
  for (char16_t c : name)
    if (c == u'/' || c == u'\\' || c == u':' || c == u'!' || c == 0)
      throw std::invalid_argument("a compound file name holds a character names cannot hold");
}

// The key under which a name is unique in its storage.
std::u16string Key(uint32_t parent, const std::u16string& name) {
  // The parent's index takes exactly two code units, low half first, so the name starts at a fixed
  // place and keys of different parents cannot coincide.
  std::u16string key{static_cast<char16_t>(parent), static_cast<char16_t>(parent >> 16)};
  // Uses the same Upper as NameBefore, so two names share a key exactly when neither sorts before
  // the other. Sorting siblings therefore never meets a tie.
  for (char16_t c : name) key.push_back(Upper(c));
  return key;
}

// Where each part of the file lies, in sectors after the header.
struct Layout {
  // Which of the two it is follows from the data's size against kMiniStreamCutoff. Entries without
  // data hold kEndOfChain.
  std::vector<uint32_t> start;  // per entry: its first sector or mini sector
  // miniSectors counts 64-byte units inside the mini stream; miniStreamSectors counts the 512-byte
  // sectors that hold it.
  uint32_t miniSectors = 0, miniStreamStart = 0, miniStreamSectors = 0;
  uint32_t miniFatStart = 0, miniFatSectors = 0;
  uint32_t dirStart = 0, dirSectors = 0;
  uint32_t fatStart = 0, fatSectors = 0;
  uint32_t difatStart = 0, difatSectors = 0;
  uint32_t total = 0;
};

// The last slot of a DIFAT sector links to the next, which leaves 127 for FAT sector numbers: 109
// FAT sectors need none, 110 to 236 need one, 237 need two.
uint32_t DifatSectorsFor(uint32_t fatSectors) {
  return fatSectors <= kHeaderDifatEntries
             ? 0
             : static_cast<uint32_t>(Units(fatSectors - kHeaderDifatEntries, kIdsPerSector - 1));
}

// Sets the `count` FAT (or mini FAT) entries from `first` to one chain.
void Chain(uint8_t* table, uint32_t first, uint32_t count) {
  // With first 5 and count 3, entry 5 holds 6, entry 6 holds 7 and entry 7 ends the chain. A count
  // of 0 touches nothing, so a part that is absent may be passed with kEndOfChain as its start.
  for (uint32_t i = 0; i < count; ++i) Put32(table + 4 * (first + i), i + 1 < count ? first + i + 1 : kEndOfChain);
}

// Unlike Chain, gives the whole run one value: FAT and DIFAT sectors are not linked through the
// FAT but only labelled there.
void Mark(uint8_t* table, uint32_t first, uint32_t count, uint32_t mark) {
  for (uint32_t i = 0; i < count; ++i) Put32(table + 4 * (first + i), mark);
}

}  // namespace

// The root goes in directly, not through Add, so it takes index 0 and leaves no key in names_.
CompoundFileWriter::CompoundFileWriter() {
  nodes_.push_back(Node{kRootName, CompoundFile::kRoot, 0, {}, 0, {}, {}});
}

// Length decides first, so "B" comes before "aa". Names that differ only in case give false both
// ways, which is the strict order std::sort needs.
bool CompoundFileWriter::NameBefore(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return a.size() < b.size();
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = Upper(a[i]), y = Upper(b[i]);
    if (x != y) return x < y;
  }
  return false;
}

// The parameter is really a pointer, so the copy's length is taken from the node's own array; the
// caller must supply 16 bytes.
void CompoundFileWriter::SetClass(uint32_t entry, const uint8_t clsid[16]) {
  if (entry >= nodes_.size() || nodes_[entry].type == CompoundFile::kStream)
    throw std::invalid_argument("a class id belongs to the root or a storage");
  std::memcpy(nodes_[entry].clsid, clsid, sizeof nodes_[entry].clsid);
}

void CompoundFileWriter::SetStateBits(uint32_t entry, uint32_t bits) {
  if (entry >= nodes_.size()) throw std::invalid_argument("no such compound file entry");
  nodes_[entry].stateBits = bits;
}

uint32_t CompoundFileWriter::AddStorage(uint32_t parent, std::u16string name) {
  return Add(parent, std::move(name), CompoundFile::kStorage, {});
}

uint32_t CompoundFileWriter::AddStream(uint32_t parent, std::u16string name, std::string data) {
  CheckSize(data);
  return Add(parent, std::move(name), CompoundFile::kStream, std::move(data));
}

// Only the bytes change; the index, name and place in the tree stay. Whether the stream belongs in
// the mini stream is decided anew on each call of Bytes, so data may cross the cutoff freely.
void CompoundFileWriter::SetData(uint32_t stream, std::string data) {
  if (stream >= nodes_.size() || nodes_[stream].type != CompoundFile::kStream)
    throw std::invalid_argument("no such compound file stream");
  CheckSize(data);
  nodes_[stream].data = std::move(data);
}

CompoundFileWriter CompoundFileWriter::CopyOf(const CompoundFile& file) {
  CompoundFileWriter w;
  // The parent ids of the file are used unchanged. That works because the root comes first and
  // each later entry gets the next index; Add throws if a parent has not been added yet.
  for (const auto& e : file.Entries()) {
    uint32_t id = kRoot;
    if (e.type == CompoundFile::kStream) {
      std::string data;
      if (!file.Read(e, data)) throw std::runtime_error("a stream of the compound file cannot be read");
      id = w.AddStream(e.parent, e.name, std::move(data));
    } else if (e.type == CompoundFile::kStorage) {
      id = w.AddStorage(e.parent, e.name);
    }
    // SetClass throws for a stream, so streams are left out.
    if (e.type != CompoundFile::kStream) w.SetClass(id, e.clsid);
    w.SetStateBits(id, e.stateBits);
  }
  return w;
}

// Checks come before any change to nodes_, and the insertion into names_ is the last of them, so
// an entry refused for its parent, name or the count leaves no key behind.
uint32_t CompoundFileWriter::Add(uint32_t parent, std::u16string name, uint8_t type, std::string data) {
  if (parent >= nodes_.size() || nodes_[parent].type == CompoundFile::kStream)
    throw std::invalid_argument("a compound file entry's parent is the root or a storage");
  CheckName(name);
  // Indexes double as sibling and child ids in the directory, so they must stay below the reserved
  // numbers, kNoStream among them.
  if (nodes_.size() >= kMaxRegularSector) throw std::invalid_argument("too many compound file entries");
  if (!names_.insert(Key(parent, name)).second)
    throw std::invalid_argument("a compound file name is taken in its storage");
  uint32_t index = static_cast<uint32_t>(nodes_.size());
  nodes_.push_back(Node{std::move(name), type, parent, {}, 0, std::move(data), {}});
  // The parent is looked up again by index because push_back may have moved the nodes. Children
  // are kept in order of adding; Tree sorts them.
  nodes_[parent].children.push_back(index);
  return index;
}

namespace {

using Nodes = std::vector<CompoundFileWriter::Node>;

// Numbers the sectors without writing any. Streams of 5000, 100 and 70 bytes: the first takes
// sectors 0 to 9, the others mini sectors 0-1 and 2-3. The mini stream (256 bytes) is then sector
// 10, the mini FAT 11, the directory (four entries with the root) 12 and the FAT 13, so total is
// 14 and the file has 15 * 512 bytes with its header.
Layout Place(const Nodes& nodes) {
  Layout l;
  l.start.assign(nodes.size(), kEndOfChain);
  uint64_t next = 0;
  for (size_t i = 0; i < nodes.size(); ++i) {
    const auto& n = nodes[i];
    if (n.type != CompoundFile::kStream || n.data.empty()) continue;
    // A stream of exactly 4096 bytes goes to regular sectors, one of 4095 to the mini stream.
    // Bytes must branch on the same test, as the start means a different unit on each side.
    if (n.data.size() >= kMiniStreamCutoff) {
      l.start[i] = static_cast<uint32_t>(next);
      next += Units(n.data.size(), kSectorSize);
    } else {
      l.start[i] = l.miniSectors;
      l.miniSectors += static_cast<uint32_t>(Units(n.data.size(), kMiniSectorSize));
    }
    // Checked on each round, so that next still fits 32 bits when the following stream's start is
    // taken from it.
    if (next > kMaxRegularSector) throw std::length_error("a compound file of more sectors than it can count");
  }
  // Takes the next free run, so the order of the calls below is the order of the parts in the
  // file. An empty part starts at kEndOfChain, which is what the header and the root entry then
  // store.
  auto place = [&next](uint32_t& start, uint64_t count) {
    start = count ? static_cast<uint32_t>(next) : kEndOfChain;
    next += count;
    return static_cast<uint32_t>(count);
  };
  l.miniStreamSectors = place(l.miniStreamStart, Units(uint64_t{l.miniSectors} * kMiniSectorSize, kSectorSize));
  l.miniFatSectors = place(l.miniFatStart, Units(l.miniSectors, kIdsPerSector));
  l.dirSectors = place(l.dirStart, Units(nodes.size(), kEntriesPerSector));
  // The FAT counts every sector, its own and the DIFAT's among them.
  uint64_t fat = Units(next, kIdsPerSector);
  while (next + fat + DifatSectorsFor(static_cast<uint32_t>(fat)) > fat * kIdsPerSector) ++fat;
  // The count is the smallest that covers everything. With 128 sectors before it, one FAT sector
  // would make 129 sectors for 128 entries, so the loop goes on to two.
  l.fatSectors = place(l.fatStart, fat);
  l.difatSectors = place(l.difatStart, DifatSectorsFor(l.fatSectors));
  if (next > kMaxRegularSector) throw std::length_error("a compound file of more sectors than it can count");
  l.total = static_cast<uint32_t>(next);
  return l;
}

// Each storage's children as a balanced tree of the sorted names: the
// middle name at the top, each half below it the same way. Every level is
// full but the last, whose entries are red; so every path holds the same
// number of black entries and no red entry has a red child.
struct Tree {
  // Indexed like the nodes; kNoStream stands wherever there is no such neighbour.
  std::vector<uint32_t> left, right, child;
  std::vector<uint8_t> color;

  explicit Tree(const Nodes& nodes)
      : left(nodes.size(), kNoStream), right(nodes.size(), kNoStream), child(nodes.size(), kNoStream),
        color(nodes.size(), kBlack) {
    for (size_t i = 0; i < nodes.size(); ++i) {
      if (nodes[i].type == CompoundFile::kStream) continue;
      // A copy, since the nodes are const and keep their own order.
      std::vector<uint32_t> sorted = nodes[i].children;
      std::sort(sorted.begin(), sorted.end(),
                [&](uint32_t a, uint32_t b) { return CompoundFileWriter::NameBefore(nodes[a].name, nodes[b].name); });
      // Five children fill two levels (1 + 2), so the two at depth 2 are red. Seven fill three
      // levels and none is red.
      uint32_t fullLevels = 0;
      while ((uint64_t{2} << fullLevels) - 1 <= sorted.size()) ++fullLevels;
      child[i] = Build(sorted, 0, sorted.size(), 0, fullLevels);
    }
  }

  uint32_t Build(const std::vector<uint32_t>& sorted, size_t from, size_t to, uint32_t depth, uint32_t fullLevels) {
    if (from == to) return kNoStream;
    // The halves differ by at most one name, which keeps gaps to the last level. For five names,
    // position 2 is on top, 1 and 4 below it, and 0 and 3 below those.
    size_t middle = from + (to - from) / 2;
    uint32_t id = sorted[middle];
    color[id] = depth == fullLevels ? kRed : kBlack;
    left[id] = Build(sorted, from, middle, depth + 1, fullLevels);
    right[id] = Build(sorted, middle + 1, to, depth + 1, fullLevels);
    return id;
  }
};

// Writes only the fields that are not zero by default, so the buffer must come zero-filled.
void WriteHeader(uint8_t* h, const Layout& l) {
  std::memcpy(h, kSignature, sizeof kSignature);
  Put16(h + kMinorVersionAt, kMinorVersion);
  Put16(h + kMajorVersionAt, kMajorVersion);
  Put16(h + kByteOrderAt, 0xFFFE);
  Put16(h + kSectorShiftAt, kSectorShift);
  Put16(h + kMiniSectorShiftAt, kMiniSectorShift);
  Put32(h + kFatCountAt, l.fatSectors);
  Put32(h + kFirstDirAt, l.dirStart);
  Put32(h + kCutoffAt, kMiniStreamCutoff);
  Put32(h + kFirstMiniFatAt, l.miniFatStart);
  Put32(h + kMiniFatCountAt, l.miniFatSectors);
  Put32(h + kFirstDifatAt, l.difatStart);
  Put32(h + kDifatCountAt, l.difatSectors);
  // Marks the 109 slots as free. WriteDifat fills them afterwards; run the other way round, this
  // would wipe its numbers.
  std::memset(h + kHeaderDifatAt, 0xFF, 4 * kHeaderDifatEntries);
}

// The FAT sectors' numbers: the first 109 in the header, the rest in the
// DIFAT sectors, 127 each and the next one's number last.
void WriteDifat(uint8_t* file, const Layout& l) {
  // The header takes the first 512 bytes, so sector 0 starts at byte 512.
  auto sector = [file](uint32_t s) { return file + (uint64_t{s} + 1) * kSectorSize; };
  for (uint32_t i = 0; i < l.fatSectors; ++i) {
    uint32_t fatSector = l.fatStart + i;
    if (i < kHeaderDifatEntries) {
      Put32(file + kHeaderDifatAt + 4 * i, fatSector);
      continue;
    }
    // FAT sector 109 goes to slot 0 of the first DIFAT sector, and 236 (127 further on) to slot 0
    // of the second.
    uint32_t k = static_cast<uint32_t>((i - kHeaderDifatEntries) / (kIdsPerSector - 1));
    uint32_t j = static_cast<uint32_t>((i - kHeaderDifatEntries) % (kIdsPerSector - 1));
    Put32(sector(l.difatStart + k) + 4 * j, fatSector);
  }
  for (uint32_t k = 0; k < l.difatSectors; ++k) {
    uint8_t* d = sector(l.difatStart + k);
    // Only the last DIFAT sector can be partly used: with 237 FAT sectors the second holds 237 -
    // 109 - 127 = 1 number, and its other 126 slots are marked free.
    uint32_t used = k + 1 < l.difatSectors
                        ? kIdsPerSector - 1
                        : l.fatSectors - kHeaderDifatEntries - k * (kIdsPerSector - 1);
    std::memset(d + 4 * used, 0xFF, 4 * (kIdsPerSector - 1 - used));
    Put32(d + 4 * (kIdsPerSector - 1), k + 1 < l.difatSectors ? l.difatStart + k + 1 : kEndOfChain);
  }
}

void WriteEntry(uint8_t* e, const CompoundFileWriter::Node& n, const Tree& tree, uint32_t id, uint32_t start,
                uint64_t size) {
  for (size_t i = 0; i < n.name.size(); ++i) Put16(e + 2 * i, n.name[i]);
  // The length is in bytes and counts the terminator: "Root Entry" gives 22. The terminator itself
  // is the zero already in the buffer.
  Put16(e + kNameBytesAt, static_cast<uint16_t>(2 * n.name.size() + 2));
  e[kTypeAt] = n.type;
  e[kColorAt] = tree.color[id];
  Put32(e + kLeftAt, tree.left[id]);
  Put32(e + kRightAt, tree.right[id]);
  Put32(e + kChildAt, tree.child[id]);
  std::memcpy(e + kClsidAt, n.clsid, sizeof n.clsid);
  Put32(e + kStateBitsAt, n.stateBits);
  Put32(e + kStartAt, start);
  Put32(e + kSizeAt, static_cast<uint32_t>(size));
}

}  // namespace

std::string CompoundFileWriter::Bytes() const {
  Layout l = Place(nodes_);
  Tree tree(nodes_);
  // The zero fill matters: it pads the last sector of each part and supplies the fields the
  // writers below skip.
  std::string out((uint64_t{l.total} + 1) * kSectorSize, '\0');
  uint8_t* file = reinterpret_cast<uint8_t*>(out.data());
  auto sector = [file](uint32_t s) { return file + (uint64_t{s} + 1) * kSectorSize; };
  WriteHeader(file, l);

  uint8_t* fat = sector(l.fatStart);  // the directory needs one sector at least, so there is a FAT
  uint8_t* miniFat = l.miniFatSectors ? sector(l.miniFatStart) : nullptr;
  // 0xFF bytes make each entry kFreeSector, so those past the last sector read as free. This has
  // to precede the Chain and Mark calls.
  std::memset(fat, 0xFF, uint64_t{l.fatSectors} * kSectorSize);
  if (miniFat) std::memset(miniFat, 0xFF, uint64_t{l.miniFatSectors} * kSectorSize);
  for (size_t i = 0; i < nodes_.size(); ++i) {
    const Node& n = nodes_[i];
    if (n.type != CompoundFile::kStream || n.data.empty()) continue;
    if (n.data.size() >= kMiniStreamCutoff) {
      std::memcpy(sector(l.start[i]), n.data.data(), n.data.size());
      Chain(fat, l.start[i], static_cast<uint32_t>(Units(n.data.size(), kSectorSize)));
    } else {
      // The mini stream lies in one run, so a mini sector is found by plain offset: number 9 is at
      // byte 576, in the second sector of the run.
      std::memcpy(sector(l.miniStreamStart) + uint64_t{l.start[i]} * kMiniSectorSize, n.data.data(), n.data.size());
      Chain(miniFat, l.start[i], static_cast<uint32_t>(Units(n.data.size(), kMiniSectorSize)));
    }
  }
  Chain(fat, l.miniStreamStart, l.miniStreamSectors);
  Chain(fat, l.miniFatStart, l.miniFatSectors);
  Chain(fat, l.dirStart, l.dirSectors);
  Mark(fat, l.fatStart, l.fatSectors, kFatSector);
  Mark(fat, l.difatStart, l.difatSectors, kDifatSector);
  WriteDifat(file, l);

  uint8_t* dir = sector(l.dirStart);
  for (size_t i = 0; i < nodes_.size(); ++i) {
    const Node& n = nodes_[i];
    uint32_t id = static_cast<uint32_t>(i);
    // The root's start and size describe the mini stream, not data of its own. It is node 0, so it
    // lands at the very start of the directory.
    if (n.type == CompoundFile::kRoot)
      WriteEntry(dir, n, tree, id, l.miniStreamStart, uint64_t{l.miniSectors} * kMiniSectorSize);
    else if (n.type == CompoundFile::kStream)
      WriteEntry(dir + i * kEntrySize, n, tree, id, l.start[i], n.data.size());
    else
      WriteEntry(dir + i * kEntrySize, n, tree, id, 0, 0);
  }
  // Five entries take two directory sectors with eight slots, so three are filled here. The 12
  // bytes are the left, right and child ids, which lie side by side; zeros there would point to
  // the root.
  for (size_t i = nodes_.size(); i < uint64_t{l.dirSectors} * kEntriesPerSector; ++i)
    std::memset(dir + i * kEntrySize + kLeftAt, 0xFF, 12);  // an unused entry: no siblings, no child
  return out;
}

}  // namespace Win
