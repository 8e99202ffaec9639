// Compound file reader: every chain is walked once against one map of the
// sectors claimed so far, which finds loops, shared sectors and sectors
// outside the file in one pass.
#include "platform/CompoundFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/ByteOrder.h"
#include "platform/CompoundFileFormat.h"
#include "platform/FilesInternal.h"
#include "platform/WinError.h"

namespace Win {

using files::ReadAt;

namespace {

using namespace cfb;

// Rounds up: 513 bytes with shift 9 take 2 sectors, 0 bytes take none. Callers compare sizes from
// the file with the file's length first, which keeps the sum from overflowing.
uint64_t SectorsFor(uint64_t bytes, uint32_t shift) { return (bytes + (uint64_t{1} << shift) - 1) >> shift; }

// A refusal: the problem found.
struct Refused {
  // Points to a string literal, so it stays valid after the throw.
  const char* what;
};

}  // namespace

// What one Open learns, in the order it is needed: the header sets the sizes and claimed, then
// come the FAT, the mini FAT and the mini stream. Read uses it afterwards without changing it.
struct CompoundFile::State {
  files::Fd fd;
  uint64_t fileSize = 0;
  uint32_t shift = 9;
  uint32_t sectorSize = 512;
  uint32_t sectorCount = 0;  // sectors after the header, the last one possibly cut
  // One flag for each sector or mini sector, set once a chain or table owns it.
  std::vector<uint8_t> claimed, miniClaimed;
  // Entry i holds the number of the sector that follows sector i in its chain.
  std::vector<uint32_t> fat, miniFat;
  std::vector<uint32_t> miniStream;  // the sectors of the mini stream
  uint64_t miniStreamSize = 0;

  // The header fills one sector of its own, so sector 0 starts at 512 with shift 9 and at 4096
  // with shift 12.
  uint64_t Offset(uint32_t sector) const { return (static_cast<uint64_t>(sector) + 1) << shift; }

  // Reads a sector whole; the part of a cut last sector beyond the end is 0.
  void ReadSector(uint32_t sector, uint8_t* out) const {
    // The sector must be below sectorCount, or the subtraction below wraps around. In a file of
    // 1300 bytes with 512-byte sectors, sector 1 starts at 1024: 276 bytes are read and 236 are
    // zeroed.
    uint64_t at = Offset(sector);
    size_t size = static_cast<size_t>(std::min<uint64_t>(sectorSize, fileSize - at));
    std::memset(out + size, 0, sectorSize - size);
    if (!ReadAt(fd.get(), at, out, size)) throw Refused{"a sector cannot be read"};
  }

  // The range test comes first because it guards the index. It also refuses the end and free
  // markers, which lie above any sector number. A loop comes back to a claimed sector, so every
  // walk that claims must end.
  void Claim(uint32_t sector) {
    if (sector >= sectorCount) throw Refused{"a chain leaves the file"};
    if (claimed[sector]) throw Refused{"a sector is claimed twice"};
    claimed[sector] = 1;
  }

  // The sectors of the chain from `start`, claimed; exactly `length` of them.
  std::vector<uint32_t> Chain(uint32_t start, uint64_t length) {
    std::vector<uint32_t> sectors;
    for (uint32_t s = start; s != kEndOfChain; s = fat[s]) {
      // Tested before the claim, so a chain of length 0 is accepted only when it starts with the
      // end marker.
      if (sectors.size() == length) throw Refused{"a chain is longer than its size"};
      Claim(s);
      // The FAT may cover fewer sectors than the file has, and the loop step reads fat[s] next.
      if (s >= fat.size()) throw Refused{"a chain leaves the FAT"};
      sectors.push_back(s);
    }
    if (sectors.size() != length) throw Refused{"a chain is shorter than its size"};
    return sectors;
  }

  // Checks and claims without returning a list; Read follows the mini FAT again by itself.
  void MiniChain(uint32_t start, uint64_t length) {
    uint64_t count = 0;
    for (uint32_t s = start; s != kEndOfChain; s = miniFat[s], ++count) {
      if (count == length) throw Refused{"a mini chain is longer than its size"};
      if (s >= miniClaimed.size() || s >= miniFat.size()) throw Refused{"a mini chain leaves the mini stream"};
      if (miniClaimed[s]) throw Refused{"a mini sector is claimed twice"};
      miniClaimed[s] = 1;
    }
    if (count != length) throw Refused{"a mini chain is shorter than its size"};
  }

  // The bytes of the sectors of a chain, in order.
  std::vector<uint8_t> ReadSectors(const std::vector<uint32_t>& sectors) const {
    // Callers pass claimed sectors, each in the file and listed once, so the buffer cannot grow
    // far beyond the file's own size.
    std::vector<uint8_t> bytes(sectors.size() * sectorSize);
    for (size_t i = 0; i < sectors.size(); ++i) ReadSector(sectors[i], bytes.data() + i * sectorSize);
    return bytes;
  }

  static std::vector<uint32_t> Words(const std::vector<uint8_t>& bytes) {
    std::vector<uint32_t> words(bytes.size() / 4);
    for (size_t i = 0; i < words.size(); ++i) words[i] = Get32(&bytes[i * 4]);
    return words;
  }
};

namespace {

using State = CompoundFile::State;

// The header: the sector size, and the sectors of the FAT from the DIFAT.
std::vector<uint32_t> ReadHeader(State& s, const uint8_t* h, uint32_t& firstDir, uint32_t& firstMiniFat,
                                 uint32_t& miniFatCount) {
  if (std::memcmp(h, kSignature, sizeof kSignature) != 0) throw Refused{"no compound file signature"};
  if (Get16(h + kByteOrderAt) != 0xFFFE) throw Refused{"another byte order"};
  uint16_t major = Get16(h + kMajorVersionAt), shift = Get16(h + kSectorShiftAt);
  // Only two pairs are accepted: version 3 with 512-byte sectors and version 4 with 4096-byte
  // ones.
  if (!((major == 3 && shift == 9) || (major == 4 && shift == 12))) throw Refused{"another version or sector size"};
  if (Get16(h + kMiniSectorShiftAt) != kMiniSectorShift) throw Refused{"another mini sector size"};
  if (Get32(h + kCutoffAt) != kMiniStreamCutoff) throw Refused{"another mini stream cutoff"};
  s.shift = shift;
  s.sectorSize = 1u << shift;
  // The header takes a whole sector, which for version 4 is more than Open has checked so far.
  // Without this test the next subtraction could wrap around.
  if (s.fileSize < s.sectorSize) throw Refused{"the file ends in its header"};
  uint64_t sectors = SectorsFor(s.fileSize - s.sectorSize, shift);
  // Higher numbers serve as markers in the tables and must not be mistaken for sectors.
  if (sectors > kMaxRegularSector) throw Refused{"the file is too large"};
  s.sectorCount = static_cast<uint32_t>(sectors);
  s.claimed.assign(s.sectorCount, 0);

  uint32_t fatCount = Get32(h + kFatCountAt), difatStart = Get32(h + kFirstDifatAt), difatCount = Get32(h + kDifatCountAt);
  firstDir = Get32(h + kFirstDirAt);
  firstMiniFat = Get32(h + kFirstMiniFatAt);
  miniFatCount = Get32(h + kMiniFatCountAt);
  // Bounds the counts before they drive loops and allocations.
  if (fatCount > s.sectorCount || difatCount > s.sectorCount || miniFatCount > s.sectorCount)
    throw Refused{"more FAT sectors than the file holds"};
  std::vector<uint32_t> fatSectors;
  // The header lists the first FAT sectors; slots beyond fatCount are not looked at.
  for (size_t i = 0; i < kHeaderDifatEntries && fatSectors.size() < fatCount; ++i)
    fatSectors.push_back(Get32(h + kHeaderDifatAt + 4 * i));
  std::vector<uint8_t> sector(s.sectorSize);
  uint32_t next = difatStart;
  for (uint32_t i = 0; i < difatCount; ++i) {
    s.Claim(next);
    s.ReadSector(next, sector.data());
    // The last word of a DIFAT sector links to the next one: 512 bytes hold 127 FAT sector numbers
    // and the link at byte 508.
    size_t perSector = s.sectorSize / 4 - 1;
    for (size_t j = 0; j < perSector && fatSectors.size() < fatCount; ++j) fatSectors.push_back(Get32(&sector[4 * j]));
    next = Get32(&sector[4 * perSector]);
  }
  if (fatSectors.size() != fatCount) throw Refused{"the DIFAT lists fewer FAT sectors than the header counts"};
  // Either marker may end the chain. With no DIFAT sectors the start field is not examined.
  if (difatCount > 0 && next != kEndOfChain && next != kFreeSector) throw Refused{"the DIFAT chain does not end"};
  return fatSectors;
}

void ReadFat(State& s, const std::vector<uint32_t>& fatSectors) {
  // All are claimed before the first read, because ReadSector relies on numbers that lie in the
  // file.
  for (uint32_t f : fatSectors) s.Claim(f);
  s.fat = State::Words(s.ReadSectors(fatSectors));
}

// The stored length counts bytes, the two-byte terminator included: "A" has length 4, with a zero
// unit at byte 2. Length 2 is an empty name and passes.
bool ValidName(const uint8_t* e) {
  uint16_t bytes = Get16(e + kNameBytesAt);
  return bytes >= 2 && bytes <= kMaxNameBytes && bytes % 2 == 0 && Get16(e + bytes - 2) == 0;
}

// Needs an entry that passed ValidName. The terminator is left out: length 4 yields one character.
std::u16string NameOf(const uint8_t* e) {
  std::u16string name;
  for (size_t i = 0; i + 2 < Get16(e + kNameBytesAt); i += 2) name.push_back(static_cast<char16_t>(Get16(e + i)));
  return name;
}

// The parent is an index into the list of entries, not a directory id. The size is passed in
// because storages get 0.
CompoundFile::Entry EntryOf(const uint8_t* e, CompoundFile::EntryType type, uint32_t parent, uint64_t size) {
  CompoundFile::Entry entry{NameOf(e), type, parent, size, Get32(e + kStartAt)};
  std::memcpy(entry.clsid, e + kClsidAt, sizeof entry.clsid);
  entry.stateBits = Get32(e + kStateBitsAt);
  return entry;
}

uint64_t SizeOf(const State& s, const uint8_t* e) {
  return s.shift == 9 ? Get32(e + kSizeAt) : Get64(e + kSizeAt);  // version 3 keeps the high half unused
}

// Walks the trees from the root; each entry reached once, each stream's
// chain checked against its size.
void ReadDirectory(State& s, const std::vector<uint8_t>& dir, std::vector<CompoundFile::Entry>& out) {
  size_t count = dir.size() / kEntrySize;
  if (count == 0) throw Refused{"no directory"};
  const uint8_t* root = dir.data();
  if (root[kTypeAt] != CompoundFile::kRoot || !ValidName(root)) throw Refused{"no root entry"};
  if (Get32(root + kLeftAt) != kNoStream || Get32(root + kRightAt) != kNoStream) throw Refused{"the root entry has siblings"};
  s.miniStreamSize = SizeOf(s, root);
  if (s.miniStreamSize > s.fileSize) throw Refused{"a stream is larger than the file"};
  // The root's start and size describe the mini stream, which lies in ordinary sectors. It must be
  // known before the walk, since MiniChain checks against miniClaimed.
  if (s.miniStreamSize > 0) s.miniStream = s.Chain(Get32(root + kStartAt), SectorsFor(s.miniStreamSize, s.shift));
  s.miniClaimed.assign(SectorsFor(s.miniStreamSize, kMiniSectorShift), 0);
  out.push_back(EntryOf(root, CompoundFile::kRoot, 0, s.miniStreamSize));

  std::vector<uint8_t> reached(count, 0);
  // A link that leads back to the root is then refused like any other repeat.
  reached[0] = 1;
  // An explicit stack, so a very deep tree does not use up the call stack.
  std::vector<std::pair<uint32_t, uint32_t>> pending = {{Get32(root + kChildAt), 0}};  // entry, parent
  while (!pending.empty()) {
    auto [id, parent] = pending.back();
    pending.pop_back();
    if (id == kNoStream) continue;
    if (id >= count) throw Refused{"a directory id is out of range"};
    // No id is expanded twice, so the walk ends even when links form a loop.
    if (reached[id]) throw Refused{"a directory entry is reached twice"};
    reached[id] = 1;
    const uint8_t* e = dir.data() + id * kEntrySize;
    uint8_t type = e[kTypeAt];
    if (type != CompoundFile::kStorage && type != CompoundFile::kStream) throw Refused{"a directory entry's type"};
    if (!ValidName(e)) throw Refused{"a directory entry's name length"};
    CompoundFile::Entry entry = EntryOf(e, static_cast<CompoundFile::EntryType>(type), parent, 0);
    if (type == CompoundFile::kStream) {
      entry.size = SizeOf(s, e);
      if (entry.size > s.fileSize) throw Refused{"a stream is larger than the file"};
      // A stream of exactly the cutoff size uses ordinary sectors; Read must make the same choice.
      // For an empty stream the start field is ignored.
      if (entry.size >= kMiniStreamCutoff)
        s.Chain(entry.start, SectorsFor(entry.size, s.shift));
      else if (entry.size > 0)
        s.MiniChain(entry.start, SectorsFor(entry.size, kMiniSectorShift));
    }
    // Siblings share the parent. The child goes on last and comes off first, so a storage's
    // contents follow it directly in the list.
    pending.push_back({Get32(e + kLeftAt), parent});
    pending.push_back({Get32(e + kRightAt), parent});
    // out.size() is the index this entry is about to get, so this must run before the push_back
    // below.
    if (type == CompoundFile::kStorage) pending.push_back({Get32(e + kChildAt), static_cast<uint32_t>(out.size())});
    out.push_back(std::move(entry));
  }
}

}  // namespace

CompoundFile::CompoundFile() : state_(std::make_unique<State>()) {}
// Defined here because unique_ptr can destroy a State only where the type is complete.
CompoundFile::~CompoundFile() = default;

DWORD CompoundFile::Open(const std::string& hostPath) {
  // A fresh State, so claims and tables of an earlier Open cannot mix with this file's.
  state_ = std::make_unique<State>();
  entries_.clear();
  problem_.clear();
  State& s = *state_;
  s.fd = files::Fd(open(hostPath.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st;
  if (s.fd.get() < 0 || fstat(s.fd.get(), &st) != 0) {
    files::SetLastErrorForPath(errno, hostPath);
    return GetLastError();
  }
  // A folder can be opened for reading without an error, so it has to be recognised here.
  if (S_ISDIR(st.st_mode)) return ERROR_ACCESS_DENIED;
  s.fileSize = static_cast<uint64_t>(st.st_size);
  try {
    uint8_t h[kHeaderFields];
    if (s.fileSize < kHeaderFields || !ReadAt(s.fd.get(), 0, h, sizeof h)) throw Refused{"the file ends in its header"};
    uint32_t firstDir = 0, firstMiniFat = 0, miniFatCount = 0;
    // ReadHeader runs first, as the argument: it sets the sector count and the claims that ReadFat
    // needs, and the start sectors used below.
    ReadFat(s, ReadHeader(s, h, firstDir, firstMiniFat, miniFatCount));
    // The directory's length is its chain's: walked with no size to match.
    std::vector<uint32_t> dirSectors;
    for (uint32_t d = firstDir; d != kEndOfChain; d = s.fat[d]) {
      s.Claim(d);
      if (d >= s.fat.size()) throw Refused{"a chain leaves the FAT"};
      dirSectors.push_back(d);
    }
    // Loaded before the directory, whose small streams are checked against it.
    if (miniFatCount > 0) s.miniFat = State::Words(s.ReadSectors(s.Chain(firstMiniFat, miniFatCount)));
    ReadDirectory(s, s.ReadSectors(dirSectors), entries_);
  } catch (const Refused& r) {
    problem_ = r.what;
    // The walk may have added entries before it failed; a refused file shows none of them.
    entries_.clear();
    return ERROR_INVALID_DATA;
  } catch (const std::bad_alloc&) {
    problem_ = "out of memory";
    entries_.clear();
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  return ERROR_SUCCESS;
}

// Takes an entry of the file last opened. A storage gives false, an empty stream true with no
// data. After a false result, data may hold part of the stream.
bool CompoundFile::Read(const Entry& stream, std::string& data) const {
  const State& s = *state_;
  data.clear();
  if (stream.type != kStream || stream.size == 0) return stream.type == kStream;
  try {
    data.resize(stream.size);
  } catch (const std::bad_alloc&) {
    return false;
  }
  std::vector<uint8_t> sector(s.sectorSize);
  uint64_t done = 0;
  uint32_t at = stream.start;
  bool mini = stream.size < kMiniStreamCutoff;
  uint32_t unit = mini ? 1u << kMiniSectorShift : s.sectorSize;
  try {
    while (done < stream.size) {
      size_t part = static_cast<size_t>(std::min<uint64_t>(unit, stream.size - done));
      if (mini) {
        if (at >= s.miniFat.size()) return false;
        // From mini sector to place in the file: with 64-byte mini sectors and 512-byte sectors,
        // number 10 is at offset 640 of the mini stream, so in its sector 1 at byte 128. Both
        // sizes are powers of two, so a mini sector never crosses a sector's end.
        uint64_t offset = uint64_t{at} << kMiniSectorShift;
        uint64_t index = offset >> s.shift;
        if (index >= s.miniStream.size()) return false;
        s.ReadSector(s.miniStream[index], sector.data());
        std::memcpy(&data[done], sector.data() + (offset & (s.sectorSize - 1)), part);
        at = s.miniFat[at];
      } else {
        // Also catches an end marker met before the size is reached, and keeps ReadSector within
        // the file.
        if (at >= s.fat.size() || at >= s.sectorCount) return false;
        s.ReadSector(at, sector.data());
        std::memcpy(&data[done], sector.data(), part);
        at = s.fat[at];
      }
      done += part;
    }
  } catch (const Refused&) {
    return false;
  }
  return true;
}

}  // namespace Win
