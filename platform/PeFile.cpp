/*
 * Loads the resource tree of a Windows executable into nested maps, answers lookups on it, and
 * rebuilds the file around a changed tree. Control starts with ParseLayout, which checks the
 * headers so that later code can use their offsets unchecked; ReadTree then walks type, name and
 * language directories down to leaves that share the file's bytes. A loaded file joins a set
 * guarded by dataLock, and its handle is looked up there before it is used. An update keeps its
 * tree in memory from BeginPeUpdate through the UpdatePeResource calls, and EndPeUpdate has
 * BuildFile lay out the new file before it is written.
 */
#include "platform/PeFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "platform/CodePage.h"
#include "platform/Files.h"
#include "platform/Handles.h"
#include "platform/WinError.h"

namespace Win::detail {

namespace {

using Bytes = std::vector<uint8_t>;

// Header layout ------------------------------------------------------------

constexpr uint32_t kSectionHeaderSize = 40;
constexpr uint32_t kDirResource = 2;
constexpr uint32_t kDirSecurity = 4;  // holds a file offset, not an RVA
constexpr uint32_t kScnInitializedData = 0x00000040;
constexpr uint32_t kScnMemRead = 0x40000000;

// Assembles little-endian values byte by byte, so neither the host's byte order nor the alignment
// of off matters. Neither reader checks the range: callers test it first with InFile or Fits.
uint16_t Get16(const Bytes& b, size_t off) { return static_cast<uint16_t>(b[off] | (b[off + 1] << 8)); }
uint32_t Get32(const Bytes& b, size_t off) {
  return static_cast<uint32_t>(b[off]) | (static_cast<uint32_t>(b[off + 1]) << 8) |
         (static_cast<uint32_t>(b[off + 2]) << 16) | (static_cast<uint32_t>(b[off + 3]) << 24);
}
void Put16(Bytes& b, size_t off, uint32_t v) {
  b[off] = static_cast<uint8_t>(v);
  b[off + 1] = static_cast<uint8_t>(v >> 8);
}
void Put32(Bytes& b, size_t off, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[off + i] = static_cast<uint8_t>(v >> (8 * i));
}
// Subtracts instead of adding off and size, because a sum of two large values from a damaged
// header could wrap round and pass. The first test keeps the subtraction from going below zero.
bool InFile(const Bytes& b, uint64_t off, uint64_t size) { return off <= b.size() && size <= b.size() - off; }
// With v 0x201 and a 0x200 the result is 0x400; a multiple of a stays as it is, and a of zero
// returns v unchanged.
uint64_t AlignUp(uint64_t v, uint64_t a) { return a ? (v + a - 1) / a * a : v; }

// One entry of the section table. A rawSize of zero means the section has no bytes in the file,
// and its rawPtr is then ignored.
struct Section {
  size_t header;  // file offset of its section header
  uint32_t virtualSize, rva, rawSize, rawPtr, characteristics;
};

// Header values together with the file offsets they came from, so that BuildFile can patch single
// fields in a copy of the file without parsing it again.
struct Layout {
  size_t coff = 0;  // file offset of the COFF file header
  size_t opt = 0;   // file offset of the optional header
  bool pe64 = false;
  uint32_t fileAlign = 0, sectAlign = 0, sizeOfHeaders = 0, sizeOfImage = 0, checkSum = 0;
  size_t sizeOfImageAt = 0, checkSumAt = 0, initDataAt = 0, dirs = 0;
  uint32_t dirCount = 0;
  size_t sectionTable = 0;
  std::vector<Section> sections;
};

// Field 0 is the address and field 1 the size. An index past the directories the header has room
// for gives 0, which callers read as an absent directory.
uint32_t DirField(const Bytes& f, const Layout& l, uint32_t index, int field) {
  return index < l.dirCount ? Get32(f, l.dirs + 8 * index + 4 * field) : 0;
}

// The loader's rules: powers of two, file alignment at most 64 KiB and not
// above the section alignment; below a page both are the same.
bool AlignmentsValid(uint32_t fileAlign, uint32_t sectAlign) {
  auto powerOfTwo = [](uint32_t v) { return v != 0 && (v & (v - 1)) == 0; };
  // File alignment 0x200 with section alignment 0x1000 passes, and so does 0x20 with 0x20; 0x200
  // with 0x800 fails, because below a page the two must be equal. Rejecting zero here also keeps
  // the later remainder by sectAlign from dividing by zero.
  if (!powerOfTwo(fileAlign) || !powerOfTwo(sectAlign) || fileAlign > 0x10000 || fileAlign > sectAlign) return false;
  return sectAlign >= 0x1000 ? fileAlign >= 0x200 : fileAlign == sectAlign;
}

// The end of a section in the image: it takes at least one byte.
uint64_t ImageEnd(const Section& s, uint32_t sectAlign) {
  // The 1 makes an empty section occupy an alignment unit: at rva 0x1000 with both sizes zero and
  // alignment 0x1000 the end is 0x2000. The sum is made in 64 bits so that it can't wrap.
  return AlignUp(uint64_t(s.rva) + std::max<uint64_t>({s.virtualSize, s.rawSize, 1}), sectAlign);
}

// Whether two sections share bytes of the file or addresses of the image.
bool SectionsOverlap(const Layout& l) {
  // Half-open ranges, start to end, so sections that merely touch don't count as overlapping.
  std::vector<std::pair<uint64_t, uint64_t>> raw, image;
  for (auto& s : l.sections) {
    if (s.rawSize) raw.emplace_back(s.rawPtr, uint64_t(s.rawPtr) + s.rawSize);
    image.emplace_back(s.rva, ImageEnd(s, l.sectAlign));
  }
  for (auto* ranges : {&raw, &image}) {
    // Once sorted by start, an overlap anywhere shows up between two neighbours, so one pass over
    // adjacent pairs is enough.
    std::sort(ranges->begin(), ranges->end());
    for (size_t i = 1; i < ranges->size(); ++i)
      if ((*ranges)[i].first < (*ranges)[i - 1].second) return true;
  }
  return false;
}

// Fills l from the headers and returns false at the first inconsistency, leaving l partly filled.
// On success the section table lies inside the headers, raw data lies inside the file and behind
// the headers, and sections don't overlap. RvaToOffset, TreeReader and BuildFile depend on this.
bool ParseLayout(const Bytes& f, Layout& l) {
  // A DOS header takes 64 bytes, so this test also covers the read at 0x3C, which gives the
  // position of the PE header.
  if (!InFile(f, 0, 64) || f[0] != 'M' || f[1] != 'Z') return false;
  uint32_t pe = Get32(f, 0x3C);
  // 24 bytes are the 4-byte signature and the 20-byte COFF header behind it.
  if (!InFile(f, pe, 24) || std::memcmp(&f[pe], "PE\0\0", 4) != 0) return false;
  l.coff = pe + 4;
  uint16_t sectionCount = Get16(f, l.coff + 2);
  uint16_t optSize = Get16(f, l.coff + 16);
  l.opt = l.coff + 20;
  if (!InFile(f, l.opt, optSize) || optSize < 2) return false;
  uint16_t magic = Get16(f, l.opt);
  if (magic != 0x10B && magic != 0x20B) return false;
  l.pe64 = magic == 0x20B;
  // The 64-bit header has four stack and heap sizes of 8 bytes instead of 4, which moves the
  // directory count 16 bytes further, from 92 to 108.
  size_t dirCountAt = l.opt + (l.pe64 ? 108 : 92);
  if (dirCountAt + 4 > l.opt + optSize) return false;
  // These fields have the same offsets in both header forms: the 64-bit image base is wider but
  // takes the place of a field that only the 32-bit form has.
  l.sectAlign = Get32(f, l.opt + 32);
  l.fileAlign = Get32(f, l.opt + 36);
  l.initDataAt = l.opt + 8;
  l.sizeOfImageAt = l.opt + 56;
  l.sizeOfImage = Get32(f, l.sizeOfImageAt);
  l.sizeOfHeaders = Get32(f, l.opt + 60);
  l.checkSumAt = l.opt + 64;
  l.checkSum = Get32(f, l.checkSumAt);
  l.dirs = dirCountAt + 4;
  // The count in the file may claim more directories than the optional header holds. With a
  // 224-byte 32-bit header there is room for (224 - 96) / 8 = 16, and a larger count is cut to
  // that.
  l.dirCount = std::min<uint32_t>(Get32(f, dirCountAt), static_cast<uint32_t>((l.opt + optSize - l.dirs) / 8));
  if (!AlignmentsValid(l.fileAlign, l.sectAlign)) return false;
  l.sectionTable = l.opt + optSize;
  uint64_t tableEnd = l.sectionTable + static_cast<uint64_t>(sectionCount) * kSectionHeaderSize;
  if (!InFile(f, l.sectionTable, tableEnd - l.sectionTable) || tableEnd > l.sizeOfHeaders || l.sizeOfHeaders > f.size())
    return false;
  // Sections may not start below the aligned end of the headers, since the headers are mapped
  // there.
  uint64_t firstRva = AlignUp(l.sizeOfHeaders, l.sectAlign);
  for (uint16_t i = 0; i < sectionCount; ++i) {
    size_t h = l.sectionTable + i * kSectionHeaderSize;
    Section s{h, Get32(f, h + 8), Get32(f, h + 12), Get32(f, h + 16), Get32(f, h + 20), Get32(f, h + 36)};
    if (s.rawSize && !InFile(f, s.rawPtr, s.rawSize)) return false;  // truncated file
    if (s.rawSize && s.rawPtr < l.sizeOfHeaders) return false;       // over the headers
    if (s.rva < firstRva || s.rva % l.sectAlign != 0) return false;
    // Keeps the end of each section within 32 bits, so that address arithmetic on it fits the
    // fields of the format.
    if (uint64_t(s.rva) + std::max(s.virtualSize, s.rawSize) > UINT32_MAX) return false;
    l.sections.push_back(s);
  }
  return !SectionsOverlap(l);
}

// The file offset of size bytes at rva, when they all lie in the file.
bool RvaToOffset(const Bytes& f, const Layout& l, uint32_t rva, uint32_t size, size_t& off) {
  for (auto& s : l.sections) {
    // The larger of the two sizes counts as the section's extent, as either may exceed the other.
    if (rva < s.rva || rva - s.rva >= std::max(s.rawSize, s.virtualSize)) continue;
    uint64_t delta = rva - s.rva;
    // Addresses past rawSize are memory the loader fills with zeros. They have no file bytes, so a
    // range that reaches into them is refused.
    if (delta + size > s.rawSize) return false;
    off = s.rawPtr + delta;
    return InFile(f, off, size);
  }
  // The headers are mapped at the start of the image, so there an RVA equals the file offset.
  if (rva < l.sizeOfHeaders && InFile(f, rva, size)) {
    off = rva;
    return true;
  }
  return false;
}

// Resource tree ---------------------------------------------------------------

// A type, name or language: an id or a name. Names come first, then ids, as
// the directories order them.
struct ResName {
  bool named = false;
  uint16_t id = 0;
  std::u16string name;

  // Folds one UTF-16 unit at a time, so the length doesn't change. The result serves comparison;
  // the stored name keeps its spelling.
  static std::u16string Fold(const std::u16string& s) {
    std::u16string r = s;
    for (auto& c : r) c = FoldChar(c);
    return r;
  }
  // Orders names by folded text first and by exact text second. Names that differ in case alone
  // therefore sit next to each other in a map but remain separate keys, and both survive a read
  // and a rewrite.
  bool operator<(const ResName& o) const {
    if (named != o.named) return named;
    if (!named) return id < o.id;
    auto a = Fold(name), b = Fold(o.name);
    return a != b ? a < b : name < o.name;
  }
  // Looser than the ordering above: two names that differ only in case match here although they
  // are different map keys. FindKey exists to bridge that difference.
  bool Matches(const ResName& o) const { return named == o.named && (named ? Fold(name) == Fold(o.name) : id == o.id); }
};

// Directory fields that are not interpreted here, kept so that a rewritten tree carries the values
// it was read with.
struct DirInfo {
  uint32_t characteristics = 0, timeDateStamp = 0;
  uint16_t major = 0, minor = 0;
};
// The bytes of a resource: a range of the file it was read from (entries
// that point at one blob share it) or of the data an update gave.
struct Leaf {
  // Shared ownership keeps the whole backing buffer alive as long as one leaf refers to it, so a
  // loaded file's bytes need no other owner.
  std::shared_ptr<const Bytes> store;
  size_t offset = 0, size = 0;
  uint32_t codePage = 0;
  const uint8_t* Data() const { return store && size ? store->data() + offset : nullptr; }
};
struct NameNode {
  DirInfo info;
  std::map<ResName, Leaf> languages;
};
struct TypeNode {
  DirInfo info;
  std::map<ResName, NameNode> names;
};
struct Tree {
  DirInfo info;
  std::map<ResName, TypeNode> types;
};

// Walks a resource directory whose offsets count from base. ReadTree passes as limit the bytes
// from there to the end of the section's raw data, so a read that passes Fits stays within the
// file.
class TreeReader {
 public:
  TreeReader(const std::shared_ptr<const Bytes>& file, const Layout& l, size_t base, size_t limit)
      : file_(file), f_(*file), l_(l), base_(base), limit_(limit) {}

  bool Read(Tree& t) {
    // Each nested callback handles one level and rejects the wrong kind of entry: types and names
    // must lead to directories, languages to data entries with numeric ids. A false result from
    // the innermost level ends the whole walk. A key repeated in one directory lands in the same
    // map node.
    return Dir(0, t.info, [&](const ResName& key, uint32_t entry) {
      auto& type = t.types[key];
      return IsDir(entry) && Dir(Offset(entry), type.info, [&](const ResName& nkey, uint32_t nentry) {
               auto& name = type.names[nkey];
               return IsDir(nentry) && Dir(Offset(nentry), name.info, [&](const ResName& lkey, uint32_t lentry) {
                        return !IsDir(lentry) && !lkey.named && Data(Offset(lentry), name.languages[lkey]);
                      });
             });
    });
  }

 private:
  // The high bit of an entry tells a subdirectory from a data entry; the other 31 bits are the
  // offset.
  static bool IsDir(uint32_t entry) { return (entry & 0x80000000u) != 0; }
  static uint32_t Offset(uint32_t entry) { return entry & 0x7FFFFFFFu; }
  bool Fits(uint64_t rel, uint64_t size) const { return rel <= limit_ && size <= limit_ - rel; }

  template <class F>
  bool Dir(uint32_t rel, DirInfo& info, F&& onEntry) {
    // A directory reached twice would make the walk loop or blow up.
    if (!Fits(rel, 16) || !seen_.insert(rel).second) return false;
    size_t at = base_ + rel;
    info.characteristics = Get32(f_, at);
    info.timeDateStamp = Get32(f_, at + 4);
    info.major = Get16(f_, at + 8);
    info.minor = Get16(f_, at + 10);
    // Named entries come first and id entries follow without a gap, so both counts can be walked
    // as one list. Each count is 16 bits, hence the sum in 32.
    uint32_t count = uint32_t(Get16(f_, at + 12)) + Get16(f_, at + 14);
    if (!Fits(rel + 16, uint64_t(count) * 8)) return false;
    for (uint32_t i = 0; i < count; ++i) {
      size_t e = at + 16 + 8 * i;
      uint32_t nameField = Get32(f_, e), entry = Get32(f_, e + 4);
      ResName key;
      // With the high bit set, the rest is the offset of a string: a 16-bit length in UTF-16
      // units, then the units with no terminator. The length must be checked before it can bound
      // the second range test.
      if (nameField & 0x80000000u) {
        uint32_t s = nameField & 0x7FFFFFFFu;
        if (!Fits(s, 2)) return false;
        uint16_t len = Get16(f_, base_ + s);
        if (!Fits(s + 2, uint64_t(len) * 2)) return false;
        key.named = true;
        for (uint16_t k = 0; k < len; ++k) key.name += static_cast<char16_t>(Get16(f_, base_ + s + 2 + 2 * k));
      } else {
        // Ids are 16 bits wide. Cutting a larger value down could make it collide with another
        // entry's id.
        if (nameField > 0xFFFF) return false;
        key.id = static_cast<uint16_t>(nameField);
      }
      if (!onEntry(key, entry)) return false;
    }
    return true;
  }

  // A data entry holds an RVA, unlike the directories with their offsets from base, so the bytes
  // may lie in another section and go through RvaToOffset. The address of an empty resource is not
  // looked up, and its offset stays 0.
  bool Data(uint32_t rel, Leaf& leaf) {
    if (!Fits(rel, 16)) return false;
    size_t at = base_ + rel;
    uint32_t rva = Get32(f_, at), size = Get32(f_, at + 4);
    size_t off = 0;
    if (size && !RvaToOffset(f_, l_, rva, size, off)) return false;
    leaf.store = file_;
    leaf.offset = off;
    leaf.size = size;
    leaf.codePage = Get32(f_, at + 8);
    return true;
  }

  std::shared_ptr<const Bytes> file_;
  const Bytes& f_;
  const Layout& l_;
  size_t base_, limit_;
  std::set<uint32_t> seen_;
};

// The resource tree of a parsed file; false for a damaged resource section.
bool ReadTree(const std::shared_ptr<const Bytes>& file, const Layout& l, Tree& t) {
  const Bytes& f = *file;
  // The directory's size is tested for zero alone; the bound for the walk comes from the section
  // that contains the tree.
  uint32_t rva = DirField(f, l, kDirResource, 0), size = DirField(f, l, kDirResource, 1);
  if (rva == 0 || size == 0) return true;  // no resources
  for (auto& s : l.sections) {
    if (rva < s.rva || rva - s.rva >= std::max(s.rawSize, s.virtualSize)) continue;
    uint32_t delta = rva - s.rva;
    // The tree would start in the zero-filled part of the section, where the file has no bytes to
    // read.
    if (delta >= s.rawSize) return false;
    TreeReader reader(file, l, s.rawPtr + delta, s.rawSize - delta);
    return reader.Read(t);
  }
  return false;
}

// The largest resource section an update writes.
constexpr uint64_t kMaxResourceSection = uint64_t(256) << 20;

// Writes the tree as a resource section whose first byte has the given RVA:
// the directories (root, types, names), the data entries, the name strings
// and the data, each item aligned as the resource compiler aligns it; entries
// that share their bytes share them in the section too. False when the
// section would be larger than kMaxResourceSection.
bool WriteTree(const Tree& t, uint32_t sectionRva, Bytes& out) {
  // Works in two passes: the first assigns offsets to every item, the second writes them. Both
  // walk the same maps in the same order, which is what lets plain running indexes pair a node
  // with its offset. For one type, name and language, all ids, the directories start at 0, 24 and
  // 48, the data entry is at 72 and the data at 88.
  auto dirSize = [](size_t entries) { return 16 + 8 * entries; };
  uint32_t size = dirSize(t.types.size());
  std::vector<uint32_t> typeDir, nameDir;
  for (auto& [k, type] : t.types) {
    typeDir.push_back(size);
    size += dirSize(type.names.size());
  }
  size_t leaves = 0;
  for (auto& [k, type] : t.types)
    for (auto& [n, name] : type.names) {
      nameDir.push_back(size);
      size += dirSize(name.languages.size());
      leaves += name.languages.size();
    }
  uint32_t dataEntries = size;
  size += 16 * leaves;
  std::map<std::u16string, uint32_t> strings;
  auto addString = [&](const ResName& k) {
    // The size reached so far becomes the string's offset, and it grows only when the spelling is
    // new. A name used under several types is thus stored once, as a 2-byte length plus 2 bytes
    // per unit.
    if (k.named && strings.emplace(k.name, size).second) size += 2 + 2 * k.name.size();
  };
  for (auto& [k, type] : t.types) {
    addString(k);
    for (auto& [n, name] : type.names) addString(n);
  }
  std::vector<uint64_t> dataAt;
  std::map<std::tuple<const Bytes*, size_t, size_t>, uint64_t> placed;
  uint64_t total = size;
  for (auto& [k, type] : t.types)
    for (auto& [n, name] : type.names)
      for (auto& [lang, leaf] : name.languages) {
        // Leaves with the same buffer, offset and size get one copy in the output. Equal bytes in
        // different buffers are not merged.
        auto [it, added] = placed.emplace(std::make_tuple(leaf.store.get(), leaf.offset, leaf.size), 0);
        if (added) {
          // Aligning before the offset is recorded starts each blob on an 8-byte boundary. The
          // limit is tested after each addition, before the output is allocated.
          total = AlignUp(total, 8);
          it->second = total;
          total += leaf.size;
          if (total > kMaxResourceSection) return false;
        }
        // One offset is added for each leaf, shared or not, because the writing pass reads dataAt
        // by leaf number.
        dataAt.push_back(it->second);
      }

  out.assign(total, 0);
  auto dir = [&](uint32_t at, const DirInfo& info, size_t named, size_t ids) {
    Put32(out, at, info.characteristics);
    Put32(out, at + 4, info.timeDateStamp);
    Put16(out, at + 8, info.major);
    Put16(out, at + 10, info.minor);
    Put16(out, at + 12, named);
    Put16(out, at + 14, ids);
  };
  auto entry = [&](uint32_t at, const ResName& k, uint32_t target) {
    // The string is certain to be in the map, since the first pass added each type and name key.
    // The high bit marks the value as a string offset rather than an id.
    Put32(out, at, k.named ? (0x80000000u | strings[k.name]) : k.id);
    Put32(out, at + 4, target);
  };
  auto countNamed = [](const auto& m) {
    size_t n = 0;
    for (auto& [k, v] : m) n += k.named;
    return n;
  };
  // Listing named entries before ids matches the order of ResName keys, so entries can be written
  // in plain map order.
  dir(0, t.info, countNamed(t.types), t.types.size() - countNamed(t.types));
  size_t ti = 0, ni = 0, li = 0;
  for (auto& [k, type] : t.types) {
    entry(16 + 8 * ti, k, 0x80000000u | typeDir[ti]);
    uint32_t td = typeDir[ti++];
    dir(td, type.info, countNamed(type.names), type.names.size() - countNamed(type.names));
    size_t j = 0;
    for (auto& [n, name] : type.names) {
      entry(td + 16 + 8 * j++, n, 0x80000000u | nameDir[ni]);
      uint32_t nd = nameDir[ni++];
      // Zero named entries: TreeReader refuses named languages and UpdatePeResource builds its
      // language keys from ids.
      dir(nd, name.info, 0, name.languages.size());
      size_t m = 0;
      for (auto& [lang, leaf] : name.languages) {
        uint32_t de = dataEntries + 16 * li;
        entry(nd + 16 + 8 * m++, lang, de);
        // The format wants an absolute RVA here, which is why the section's address must be
        // settled before the tree is written.
        Put32(out, de, static_cast<uint32_t>(sectionRva + dataAt[li]));
        Put32(out, de + 4, static_cast<uint32_t>(leaf.size));
        Put32(out, de + 8, leaf.codePage);
        // An empty leaf has a null data pointer, and its offset may equal the end of out, so
        // neither may be used for it. Leaves that share a blob write the same bytes again.
        if (leaf.size) std::memcpy(&out[dataAt[li]], leaf.Data(), leaf.size);
        ++li;
      }
    }
  }
  for (auto& [s, at] : strings) {
    Put16(out, at, s.size());
    for (size_t i = 0; i < s.size(); ++i) Put16(out, at + 2 + 2 * i, s[i]);
  }
  return true;
}

// The PE checksum of a file (the checksum field counted as zero).
uint32_t PeCheckSum(const Bytes& f, size_t checkSumAt) {
  uint64_t sum = 0;
  for (size_t i = 0; i < f.size(); i += 2) {
    // Skips the two 16-bit words of the checksum field itself, so the result doesn't depend on the
    // value stored there.
    if (i == checkSumAt || i == checkSumAt + 2) continue;
    uint32_t w = f[i] | (i + 1 < f.size() ? f[i + 1] << 8 : 0);
    sum += w;
    // Adds the carry back into the low 16 bits: 0xFFFF + 2 is 0x10001, which becomes 2. An odd
    // last byte was paired with a zero above.
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  sum = (sum & 0xFFFF) + (sum >> 16);
  // The file's length is part of the checksum, added after folding, so the result can exceed 16
  // bits.
  return static_cast<uint32_t>(sum + f.size());
}

// Builds the file with the tree as its resource section. The section that
// holds the old tree is rewritten where it is when the new one fits there
// (or the section is the last one and can grow); otherwise the tree goes
// into a new section at the end and the old bytes stay as they were.
bool BuildFile(const Bytes& in, const Layout& l, const Tree& t, Bytes& out, DWORD& error) {
  // Set in advance, so that each failure below reports it unless the tree turns out too large.
  error = ERROR_NOT_SUPPORTED;
  // The optional header has no slot for a resource directory, and making one would move everything
  // behind it.
  if (l.dirCount <= kDirResource) return false;
  uint32_t rsrcRva = DirField(in, l, kDirResource, 0);
  // No resources before and none now: the file is passed on byte for byte, checksum included.
  if (rsrcRva == 0 && t.types.empty()) {
    out = in;
    return true;
  }
  // End of the section data in the file: what follows (a symbol table, a
  // signature) is kept behind the sections.
  uint64_t rawEnd = l.sizeOfHeaders;
  uint64_t virtualEnd = AlignUp(l.sizeOfHeaders, l.sectAlign);
  for (auto& s : l.sections) {
    if (s.rawSize) rawEnd = std::max<uint64_t>(rawEnd, uint64_t(s.rawPtr) + s.rawSize);
    virtualEnd = std::max<uint64_t>(virtualEnd, ImageEnd(s, l.sectAlign));
  }
  rawEnd = std::min<uint64_t>(rawEnd, in.size());

  // The section the tree starts, unless another directory points into it.
  int own = -1;
  // Rewriting in place needs the tree to begin exactly at the section's start, because WriteTree
  // puts the root directory at the first byte.
  for (size_t i = 0; i < l.sections.size(); ++i)
    if (rsrcRva && l.sections[i].rva == rsrcRva && l.sections[i].rawSize) own = static_cast<int>(i);
  if (own >= 0) {
    const Section& s = l.sections[own];
    uint64_t end = uint64_t(s.rva) + std::max(s.virtualSize, s.rawSize);
    for (uint32_t d = 0; d < l.dirCount; ++d) {
      uint32_t rva = DirField(in, l, d, 0);
      // The security entry is left out because its first field is a file offset and can't be
      // compared with an RVA.
      if (d != kDirResource && d != kDirSecurity && rva >= s.rva && rva < end) own = -1;
    }
  }

  uint64_t shiftFrom = rawEnd;  // file bytes from here on move by shift
  int64_t shift = 0;
  Bytes blob;
  if (own >= 0) {
    const Section& s = l.sections[own];
    if (!WriteTree(t, s.rva, blob)) {
      error = ERROR_NOT_ENOUGH_MEMORY;
      return false;
    }
    uint64_t raw = AlignUp(blob.size(), l.fileAlign);
    // Order in the file and order in memory are judged separately, as they need not agree. Each
    // decides on its own whether the section may grow in that dimension.
    bool lastInFile = true, lastInImage = true;
    uint64_t nextRva = UINT64_MAX;
    for (auto& o : l.sections) {
      if (&o == &s) continue;
      if (o.rawSize && o.rawPtr > s.rawPtr) lastInFile = false;
      if (o.rva > s.rva) {
        lastInImage = false;
        nextRva = std::min<uint64_t>(nextRva, o.rva);
      }
    }
    // In memory the section may also grow into the gap before the next one; in the file it must
    // keep to its raw size unless it is last, as growing would push the following section's data
    // along.
    bool fitsImage = lastInImage || s.rva + blob.size() <= nextRva;
    bool fitsFile = lastInFile || raw <= s.rawSize;
    if (fitsImage && fitsFile) {
      // A last section takes just the size it needs, which may be less than before. Another keeps
      // its old raw size and is padded with zeros, so the file offsets of later sections hold.
      uint64_t newRaw = lastInFile ? raw : s.rawSize;
      uint64_t oldEnd = uint64_t(s.rawPtr) + s.rawSize;
      out.assign(in.begin(), in.begin() + s.rawPtr);
      out.insert(out.end(), blob.begin(), blob.end());
      out.resize(s.rawPtr + newRaw, 0);
      // Whatever followed the section is copied behind the new data. Its distance moved is the
      // change in raw size: from 0x400 to 0x600 gives a shift of 0x200, and a shrinking section
      // gives a negative one.
      out.insert(out.end(), in.begin() + std::min<uint64_t>(oldEnd, in.size()), in.end());
      shiftFrom = oldEnd;
      shift = int64_t(newRaw) - int64_t(s.rawSize);
      Put32(out, s.header + 8, blob.size());
      Put32(out, s.header + 16, newRaw);
      // Unsigned arithmetic wraps, so adding the difference also lowers the total when the section
      // has shrunk.
      if (s.characteristics & kScnInitializedData)
        Put32(out, l.initDataAt, Get32(in, l.initDataAt) + uint32_t(newRaw - s.rawSize));
      // If another section lies higher in memory, that one sets the image's size and the field
      // stays as it is.
      if (lastInImage)
        Put32(out, l.sizeOfImageAt, AlignUp(s.rva + std::max<uint64_t>(blob.size(), newRaw), l.sectAlign));
      Put32(out, l.dirs + 8 * kDirResource, s.rva);
      Put32(out, l.dirs + 8 * kDirResource + 4, blob.size());
      own = -2;  // done
    }
  }
  if (own != -2) {
    // A new section: its header must fit in the free, zero space after the
    // section table.
    size_t header = l.sectionTable + l.sections.size() * kSectionHeaderSize;
    uint64_t firstRaw = l.sizeOfHeaders;
    for (auto& s : l.sections)
      if (s.rawSize) firstRaw = std::min<uint64_t>(firstRaw, s.rawPtr);
    if (header + kSectionHeaderSize > firstRaw || !InFile(in, header, kSectionHeaderSize)) return false;
    // Bytes that aren't zero may be in use by something that the section table doesn't describe,
    // so they are not overwritten.
    for (size_t i = 0; i < kSectionHeaderSize; ++i)
      if (in[header + i]) return false;
    // Starts above both the end of the last section and the image size the header declares,
    // whichever is higher.
    uint32_t rva = static_cast<uint32_t>(std::max<uint64_t>(virtualEnd, AlignUp(l.sizeOfImage, l.sectAlign)));
    if (!WriteTree(t, rva, blob)) {
      error = ERROR_NOT_ENOUGH_MEMORY;
      return false;
    }
    uint64_t rawPtr = AlignUp(rawEnd, l.fileAlign);
    uint64_t raw = AlignUp(blob.size(), l.fileAlign);
    if (rawPtr + raw > UINT32_MAX || uint64_t(rva) + raw > UINT32_MAX) return false;
    // The sections' data may end off a file alignment boundary, so a zero gap can precede the new
    // section. With rawEnd 0x1230, alignment 0x200 and raw 0x400 the section starts at 0x1400, and
    // the tail moves by 0x1800 - 0x1230 = 0x5D0.
    out.assign(in.begin(), in.begin() + rawEnd);
    out.resize(rawPtr, 0);
    out.insert(out.end(), blob.begin(), blob.end());
    out.resize(rawPtr + raw, 0);
    out.insert(out.end(), in.begin() + rawEnd, in.end());
    shiftFrom = rawEnd;
    shift = int64_t(rawPtr + raw) - int64_t(rawEnd);
    // The name field is exactly 8 bytes, padded with zeros; the literal supplies them all.
    std::memcpy(&out[header], ".rsrc\0\0\0", 8);
    Put32(out, header + 8, blob.size());
    Put32(out, header + 12, rva);
    Put32(out, header + 16, raw);
    Put32(out, header + 20, rawPtr);
    Put32(out, header + 36, kScnInitializedData | kScnMemRead);
    Put16(out, l.coff + 2, l.sections.size() + 1);
    Put32(out, l.initDataAt, Get32(in, l.initDataAt) + uint32_t(raw));
    Put32(out, l.sizeOfImageAt, AlignUp(uint64_t(rva) + raw, l.sectAlign));
    Put32(out, l.dirs + 8 * kDirResource, rva);
    Put32(out, l.dirs + 8 * kDirResource + 4, blob.size());
  }
  // File offsets in the format are 32 bits wide, and the fixes below narrow to that.
  if (out.size() > UINT32_MAX) return false;
  // File offsets behind the moved bytes: the COFF symbol table and the
  // signature (which no longer matches the file anyway).
  auto fix = [&](size_t at) {
    // Reads the old value from in, since shiftFrom is measured in the old file. Zero means the
    // item is absent, and an offset below shiftFrom points at bytes that did not move.
    uint32_t v = Get32(in, at);
    if (v && v >= shiftFrom) Put32(out, at, static_cast<uint32_t>(v + shift));
  };
  fix(l.coff + 8);
  if (l.dirCount > kDirSecurity) fix(l.dirs + 8 * kDirSecurity);
  // Must come last, as the sum covers each field patched above. A file that carried no checksum
  // keeps its zero.
  if (l.checkSum) Put32(out, l.checkSumAt, PeCheckSum(out, l.checkSumAt));
  return true;
}

// The Windows form of a host path; a relative one is taken from the current
// directory.
std::string WindowsForm(const std::string& hostPath) {
  if (!hostPath.empty() && hostPath[0] == '/') return HostToWindows(hostPath);
  char cwd[4096];
  return HostToWindows(std::string(getcwd(cwd, sizeof cwd) ? cwd : "") + "/" + hostPath);
}

// Goes through the Windows form because the path is given to ReadWholeFile in that form. On
// failure data is left as it was and no error is set here.
bool ReadHostFile(const std::string& hostPath, Bytes& data) {
  std::string text;
  if (!ReadWholeFile(WindowsForm(hostPath), text)) return false;
  data.assign(text.begin(), text.end());
  return true;
}

// Type and name arguments: MAKEINTRESOURCE ids or ANSI texts.
ResName ArgumentName(uintptr_t value) {
  ResName k;
  // A value with nothing above its low 16 bits is an id and must not be dereferenced; a larger one
  // is taken as a pointer to text.
  if ((value >> 16) == 0) {
    k.id = static_cast<uint16_t>(value);
    return k;
  }
  const char* text = reinterpret_cast<const char*>(value);
  // A text such as "#101" stands for the id 101, read as decimal, and so finds the same entry as
  // the number.
  if (text[0] == '#') {
    k.id = static_cast<uint16_t>(std::strtoul(text + 1, nullptr, 10));
    return k;
  }
  k.named = true;
  k.name = ToUtf16(text, CP_ACP);
  return k;
}

template <class Map>
auto FindKey(Map& m, const ResName& key) {
  // Ids can use the map's own search. Names need a scan with Matches, since the map's order would
  // miss a name spelled in another case; the first match in map order wins.
  if (!key.named) return m.find(key);
  for (auto it = m.begin(); it != m.end(); ++it)
    if (it->first.Matches(key)) return it;
  return m.end();
}

// Data files -----------------------------------------------------------------

struct DataFile {
  // The leaves in the tree own the file's bytes between them, so no separate buffer is kept.
  Tree tree;
  // Lets a lookup tell a file with no resource directory from one that merely lacks the requested
  // type.
  bool hasResources = false;
};

std::mutex dataLock;
// Allocated once and not destroyed, so the set remains usable while other static objects are torn
// down at exit. Callers hold dataLock.
std::set<DataFile*>& DataFiles() {
  static auto* files = new std::set<DataFile*>;
  return *files;
}

// Clears the low bit that Register sets and then looks for the pointer in the set without
// following it, so a stale or foreign handle gives null. dataLock must be held, and held on for as
// long as the result is used.
DataFile* LookupDataFile(HMODULE module) {
  auto* f = reinterpret_cast<DataFile*>(reinterpret_cast<uintptr_t>(module) & ~uintptr_t(1));
  return DataFiles().count(f) ? f : nullptr;
}

// Stands in for the data of an empty resource, so that callers get a pointer distinct from the
// null of a failure.
const uint8_t kEmpty[1] = {0};

// Runs f; an allocation failure gives the fallback with ERROR_NOT_ENOUGH_MEMORY.
template <class R, class F>
R NoMemoryGives(R fallback, F&& f) {
  try {
    return f();
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return fallback;
  }
}

// Updates ----------------------------------------------------------------------

struct PeUpdate : HandleObject {
  std::string hostPath;
  // Shared with the leaves read from it. BuildFile needs the original bytes again at the end, for
  // what lies outside the resource section.
  std::shared_ptr<Bytes> file = std::make_shared<Bytes>();
  Layout layout;
  Tree tree;
};

HMODULE Register(std::unique_ptr<DataFile> file) {
  std::lock_guard<std::mutex> g(dataLock);
  // The set takes the pointer before release gives up ownership, so a failed insert still frees
  // the file. The low bit is free to serve as a mark because objects of this type are aligned to
  // more than one byte.
  DataFiles().insert(file.get());
  return reinterpret_cast<HMODULE>(reinterpret_cast<uintptr_t>(file.release()) | 1);
}

}  // namespace

HMODULE LoadPeDataFile(const std::string& hostPath) {
  return NoMemoryGives<HMODULE>(nullptr, [&]() -> HMODULE {
    auto bytes = std::make_shared<Bytes>();
    if (!ReadHostFile(hostPath, *bytes)) return nullptr;
    auto file = std::make_unique<DataFile>();
    Layout l;
    // The layout is needed for this call only; the byte buffer lives on through the leaves that
    // refer to it.
    if (!ParseLayout(*bytes, l) || !ReadTree(bytes, l, file->tree)) {
      SetLastError(ERROR_BAD_EXE_FORMAT);
      return nullptr;
    }
    file->hasResources = DirField(*bytes, l, kDirResource, 0) != 0;
    return Register(std::move(file));
  });
}

// Removing the file from the set under the lock makes later lookups fail, and a second call with
// the same handle gets ERROR_INVALID_HANDLE. Leaf and data pointers handed out for this file are
// invalid afterwards.
bool FreePeDataFile(HMODULE module) {
  DataFile* f;
  {
    std::lock_guard<std::mutex> g(dataLock);
    f = LookupDataFile(module);
    if (!f) {
      SetLastError(ERROR_INVALID_HANDLE);
      return false;
    }
    DataFiles().erase(f);
  }
  delete f;
  return true;
}

// Descends type, name and language, with a separate error for the level that fails. The language
// must match exactly; there is no fallback to another one, and FirstPeResourceLanguage can supply
// one that exists.
HRSRC FindPeResource(HMODULE module, uintptr_t type, uintptr_t name, LANGID language) {
  return NoMemoryGives<HRSRC>(nullptr, [&]() -> HRSRC {
    std::lock_guard<std::mutex> g(dataLock);
    DataFile* f = LookupDataFile(module);
    if (!f) {
      SetLastError(ERROR_INVALID_HANDLE);
      return nullptr;
    }
    if (!f->hasResources) {
      SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
      return nullptr;
    }
    auto t = FindKey(f->tree.types, ArgumentName(type));
    if (t == f->tree.types.end()) {
      SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
      return nullptr;
    }
    auto n = FindKey(t->second.names, ArgumentName(name));
    if (n == t->second.names.end()) {
      SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
      return nullptr;
    }
    ResName lang;
    lang.id = language;
    auto leaf = n->second.languages.find(lang);
    if (leaf == n->second.languages.end()) {
      SetLastError(ERROR_RESOURCE_LANG_NOT_FOUND);
      return nullptr;
    }
    // The handle is the leaf's address inside the map. Map nodes stay in place and the tree isn't
    // changed after loading, so it holds until the file is freed.
    return &leaf->second;
  });
}

// Searches the tree for the given address and compares without following it, so a handle from
// another file is refused. The cost grows with the number of leaves.
const void* PeResourceData(HMODULE module, HRSRC resource, DWORD* size) {
  std::lock_guard<std::mutex> g(dataLock);
  DataFile* f = LookupDataFile(module);
  if (!f || !resource) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // The resource must be a leaf of this file.
  for (auto& [tk, type] : f->tree.types)
    for (auto& [nk, name] : type.names)
      for (auto& [lk, leaf] : name.languages)
        if (&leaf == resource) {
          if (size) *size = static_cast<DWORD>(leaf.size);
          return leaf.size ? leaf.Data() : kEmpty;
        }
  SetLastError(ERROR_INVALID_HANDLE);
  return nullptr;
}

// Reads and parses the file at the start; the edits that follow touch just the tree in memory, and
// the path is kept for EndPeUpdate to write to.
HANDLE BeginPeUpdate(const std::string& hostPath, bool deleteExisting) {
  return NoMemoryGives<HANDLE>(nullptr, [&]() -> HANDLE {
    auto u = std::make_shared<PeUpdate>();
    u->hostPath = hostPath;
    struct stat st;
    if (!ReadHostFile(hostPath, *u->file)) return nullptr;
    // Tests the owner's write bit, so a file marked read-only is refused before edits are
    // collected.
    if (stat(hostPath.c_str(), &st) != 0 || !(st.st_mode & S_IWUSR)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return nullptr;
    }
    // With deleteExisting the tree starts empty and the old one isn't parsed, so a damaged
    // resource section doesn't prevent its replacement.
    if (!ParseLayout(*u->file, u->layout) || (!deleteExisting && !ReadTree(u->file, u->layout, u->tree))) {
      SetLastError(ERROR_BAD_EXE_FORMAT);
      return nullptr;
    }
    return RegisterHandle(u);
  });
}

bool UpdatePeResource(HANDLE update, uintptr_t type, uintptr_t name, LANGID language, const void* data, DWORD size) {
  return NoMemoryGives<bool>(false, [&]() -> bool {
    auto u = LookupHandleAs<PeUpdate>(update);
    if (!u) {
      SetLastError(ERROR_INVALID_HANDLE);
      return false;
    }
    // Null data with size 0 asks for deletion, while a non-null pointer with size 0 stores an
    // empty resource. Null with a size fits neither.
    if (!data && size) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return false;
    }
    ResName typeKey = ArgumentName(type), nameKey = ArgumentName(name), langKey;
    langKey.id = language;
    auto& types = u->tree.types;
    if (!data) {
      auto t = FindKey(types, typeKey);
      // Deleting what isn't there counts as success.
      if (t == types.end()) return true;
      auto n = FindKey(t->second.names, nameKey);
      if (n == t->second.names.end()) return true;
      // Removes the one language, then prunes upward, so that no name or type is written as an
      // empty directory. The iterator t stays valid while n is erased, because n belongs to the
      // inner map.
      n->second.languages.erase(langKey);
      if (n->second.languages.empty()) t->second.names.erase(n);
      if (t->second.names.empty()) types.erase(t);
      return true;
    }
    // Looks up before inserting, so a name that differs in case from an existing one joins that
    // entry and keeps its spelling and directory fields, where a direct insert would add a second
    // key.
    auto t = FindKey(types, typeKey);
    if (t == types.end()) t = types.emplace(typeKey, TypeNode{}).first;
    auto n = FindKey(t->second.names, nameKey);
    if (n == t->second.names.end()) n = t->second.names.emplace(nameKey, NameNode{}).first;
    // An existing leaf keeps its code page and a new one starts with 0.
    Leaf& leaf = n->second.languages[langKey];
    auto* p = static_cast<const uint8_t*>(data);
    // Copies the caller's bytes, which may go away before EndPeUpdate. Giving this leaf its own
    // buffer leaves alone other leaves that shared the old one.
    leaf.store = std::make_shared<const Bytes>(p, p + size);
    leaf.offset = 0;
    leaf.size = size;
    return true;
  });
}

bool EndPeUpdate(HANDLE update, bool discard) {
  return NoMemoryGives<bool>(false, [&]() -> bool {
    auto u = LookupHandleAs<PeUpdate>(update);
    if (!u) {
      SetLastError(ERROR_INVALID_HANDLE);
      return false;
    }
    // The handle is released before the outcome is known, so a failed build can't be retried with
    // it. The shared pointer u keeps the update alive until the function returns.
    ReleaseHandle(update);
    if (discard) return true;
    Bytes out;
    DWORD error = 0;
    // The new file is complete in memory before writing starts, so a failure here leaves the one
    // on disk untouched.
    if (!BuildFile(*u->file, u->layout, u->tree, out, error)) {
      SetLastError(error);
      return false;
    }
    return WriteWholeFileAtomic(WindowsForm(u->hostPath), std::string(out.begin(), out.end()));
  });
}

// Gives the lowest language id of the name, since the map is ordered by id. On failure language is
// left unchanged and, unlike in FindPeResource, no error is set here.
bool FirstPeResourceLanguage(HMODULE module, uintptr_t type, uintptr_t name, LANGID& language) {
  std::lock_guard<std::mutex> g(dataLock);
  DataFile* f = LookupDataFile(module);
  if (!f || !f->hasResources) return false;
  auto t = FindKey(f->tree.types, ArgumentName(type));
  if (t == f->tree.types.end()) return false;
  auto n = FindKey(t->second.names, ArgumentName(name));
  if (n == t->second.names.end() || n->second.languages.empty()) return false;
  language = n->second.languages.begin()->first.id;
  return true;
}

}  // namespace Win::detail

namespace Win {

std::vector<PeResourceId> ListPeResources(HMODULE module) {
  return detail::NoMemoryGives<std::vector<PeResourceId>>({}, [&]() -> std::vector<PeResourceId> {
    std::vector<PeResourceId> ids;
    std::lock_guard<std::mutex> g(detail::dataLock);
    detail::DataFile* f = detail::LookupDataFile(module);
    if (!f) return ids;
    // Yields one item per language, in order of type, name and language. Entries with a textual
    // type or name are passed over, as PeResourceId is filled from numeric ids; an unknown module
    // gives an empty list.
    for (auto& [tk, type] : f->tree.types)
      for (auto& [nk, name] : type.names)
        for (auto& [lk, leaf] : name.languages)
          if (!tk.named && !nk.named) ids.push_back({tk.id, nk.id, lk.id});
    return ids;
  });
}

}  // namespace Win
