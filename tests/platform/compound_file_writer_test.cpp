// The compound-file writer: what it writes reads back through CompoundFile
// entry by entry (class ids, state bits, data) at every size boundary of the
// mini stream, with nested storages and with a FAT large enough for DIFAT
// sectors; its allocation tables mark every sector; each storage's children
// form a red-black tree in the format's name order; bad names are refused;
// and an installer database copied through it reads the same in msitools,
// the database check and libmsi; Wine's structured storage finds every entry
// by its name.
#include "platform/CompoundFileWriter.h"

#include <cstdio>
#include <map>
#include <sstream>
#include <stdexcept>

#include "platform/CompoundFile.h"
#include "platform/DatabaseCheck.h"
#include "tests/platform/msi_support.h"

using namespace MsiTest;
using Win::CompoundFile;
using Win::CompoundFileWriter;

namespace {

uint32_t Get32(const std::string& b, size_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= uint32_t{static_cast<uint8_t>(b[at + i])} << (8 * i);
  return v;
}
uint16_t Get16(const std::string& b, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
}

// One entry as the tests compare it: its path, type, class id, state bits
// and, for a stream, its data.
struct Item {
  uint8_t type;
  std::string clsid;
  uint32_t stateBits;
  std::string data;
  bool operator==(const Item&) const = default;
};
using Tree = std::map<std::u16string, Item>;  // by path ("a/b/c"), the root left out

std::string Clsid(uint8_t seed) {
  std::string c(16, '\0');
  for (int i = 0; i < 16; ++i) c[i] = static_cast<char>(seed + i);
  return c;
}

// Builds a writer from a tree; a path's parent comes before it in the map.
CompoundFileWriter Write(const Tree& tree, const std::string& rootClsid = std::string(16, '\0')) {
  CompoundFileWriter w;
  w.SetClass(CompoundFileWriter::kRoot, reinterpret_cast<const uint8_t*>(rootClsid.data()));
  std::map<std::u16string, uint32_t> index;
  for (const auto& [path, item] : tree) {
    size_t slash = path.rfind(u'/');
    uint32_t parent = slash == std::u16string::npos ? CompoundFileWriter::kRoot : index.at(path.substr(0, slash));
    std::u16string name = slash == std::u16string::npos ? path : path.substr(slash + 1);
    uint32_t id = item.type == CompoundFile::kStream ? w.AddStream(parent, name, item.data) : w.AddStorage(parent, name);
    if (item.type != CompoundFile::kStream) w.SetClass(id, reinterpret_cast<const uint8_t*>(item.clsid.data()));
    w.SetStateBits(id, item.stateBits);
    index[path] = id;
  }
  return w;
}

// What the reader finds in a file, and the root's class id.
Tree Read(const CompoundFile& file, std::string* rootClsid = nullptr) {
  Tree tree;
  std::vector<std::u16string> paths;
  for (const auto& e : file.Entries()) {
    std::u16string path = paths.empty() ? u"" : (e.parent == 0 ? e.name : paths[e.parent] + u"/" + e.name);
    paths.push_back(path);
    std::string clsid(reinterpret_cast<const char*>(e.clsid), 16);
    if (e.type == CompoundFile::kRoot) {
      if (rootClsid) *rootClsid = clsid;
      continue;
    }
    Item item{e.type, clsid, e.stateBits, {}};
    if (e.type == CompoundFile::kStream) {
      EXPECT_TRUE(file.Read(e, item.data));
    }
    EXPECT_TRUE(tree.emplace(path, item).second);
  }
  return tree;
}

// The directory entries of a written file, as raw bytes, by id.
std::vector<std::string> Directory(const std::string& bytes) {
  std::vector<std::string> entries;
  for (uint32_t s = Get32(bytes, 48); s != 0xFFFFFFFE;) {
    size_t at = (size_t{s} + 1) * 512;
    for (size_t i = 0; i < 4; ++i) entries.push_back(bytes.substr(at + 128 * i, 128));
    // The FAT entry of s, through the header's DIFAT (the test files keep
    // their directory within the first 109 FAT sectors' reach).
    uint32_t fatSector = Get32(bytes, 76 + 4 * (s / 128));
    s = Get32(bytes, (size_t{fatSector} + 1) * 512 + 4 * (s % 128));
  }
  return entries;
}

std::u16string NameOf(const std::string& e) {
  std::u16string name;
  for (size_t i = 0; i + 2 < Get16(e, 64); i += 2) name.push_back(Get16(e, i));
  return name;
}

// Checks the tree under `id` (a child id): names in order, no red entry
// with a red child; the number of black entries on every path to its leaves.
int CheckTree(const std::vector<std::string>& dir, uint32_t id, std::vector<std::u16string>& inOrder) {
  if (id == 0xFFFFFFFF) return 0;
  const std::string& e = dir.at(id);
  bool red = e[67] == 0;
  for (size_t link : {68, 72}) {
    uint32_t next = Get32(e, link);
    if (red && next != 0xFFFFFFFF) {
      EXPECT_NE(dir.at(next)[67], 0) << "a red entry with a red child";
    }
  }
  int left = CheckTree(dir, Get32(e, 68), inOrder);
  inOrder.push_back(NameOf(e));
  int right = CheckTree(dir, Get32(e, 72), inOrder);
  EXPECT_EQ(left, right) << "paths of different black heights";
  return left + (red ? 0 : 1);
}

class CompoundFileWriterTest : public Scratch {
 protected:
  // Writes the bytes, opens them with the reader.
  void Open(const std::string& bytes, CompoundFile& file) {
    KvxTest::WriteFile(HostPath("t.cfb"), bytes);
    ASSERT_EQ(file.Open(HostPath("t.cfb")), Win::ERROR_SUCCESS) << file.Problem();
  }

  // Writes the tree, reads it back whole; the same tree twice gives the same bytes.
  void RoundTrip(const Tree& tree, std::string* bytes = nullptr) {
    std::string rootClsid = Clsid(0xC0);
    std::string written = Write(tree, rootClsid).Bytes();
    EXPECT_EQ(written, Write(tree, rootClsid).Bytes());
    EXPECT_EQ(written.size() % 512, 0u);
    CompoundFile file;
    Open(written, file);
    std::string readClsid;
    EXPECT_TRUE(Read(file, &readClsid) == tree);
    EXPECT_EQ(readClsid, rootClsid);
    if (bytes) *bytes = std::move(written);
  }
};

Item Stream(size_t size, char fill = 'x', uint32_t stateBits = 0) {
  std::string data(size, fill);
  for (size_t i = 0; i < size; i += 61) data[i] = static_cast<char>(i / 61);  // no two sectors alike
  return {CompoundFile::kStream, std::string(16, '\0'), stateBits, data};
}
Item Storage(uint8_t clsidSeed = 0, uint32_t stateBits = 0) {
  return {CompoundFile::kStorage, clsidSeed ? Clsid(clsidSeed) : std::string(16, '\0'), stateBits, {}};
}

TEST_F(CompoundFileWriterTest, TreesReadBackWhole) {
  const std::vector<std::pair<const char*, Tree>> cases = {
      {"empty root", {}},
      {"streams at the mini stream's bounds",
       {{u"s0", Stream(0)},
        {u"s63", Stream(63, 'a')},
        {u"s64", Stream(64, 'b', 7)},
        {u"s4095", Stream(4095, 'c')},
        {u"s4096", Stream(4096, 'd')},
        {u"s4097", Stream(4097, 'e')},
        {u"big", Stream(3 << 20, 'f')}}},
      {"nested storages",
       {{u"A", Storage(0x10, 1)},
        {u"A/B", Storage(0x20)},
        {u"A/B/C", Storage()},
        {u"A/B/C/deep", Stream(100)},
        {u"A/B/large", Stream(5000)},
        {u"A/x", Stream(1)},
        {u"E", Storage(0x30)},
        {u"x", Stream(70)},
        {u"\x05SummaryInformation", Stream(300)},
        {u"\x4840\x3b3f\x43f2\x4438\x45b1", Stream(4100)}}},
  };
  for (const auto& [what, tree] : cases) {
    SCOPED_TRACE(what);
    RoundTrip(tree);
  }
}

// Past 109 FAT sectors (about 7 MB) the FAT's sectors are listed in DIFAT
// sectors, past 236 (about 15 MB) in more than one. Every sector of the
// file is in use and marked for what it is; the rest of the FAT is free.
TEST_F(CompoundFileWriterTest, LargeFilesListTheirFatInDifatSectors) {
  Tree tree;
  for (int i = 0; i < 1500; ++i) tree[u"m" + std::u16string(1, u'A' + i % 26) + std::u16string(1, 0x100 + i)] =
      Stream(i % 200 * 20, 'm');
  tree[u"huge"] = Stream(16 << 20, 'h');
  std::string bytes;
  RoundTrip(tree, &bytes);

  uint32_t fatCount = Get32(bytes, 44), difatCount = Get32(bytes, 72);
  ASSERT_GT(fatCount, 236u);
  EXPECT_EQ(difatCount, (fatCount - 109 + 126) / 127);
  std::vector<uint32_t> fatSectors, difatSectors;
  for (uint32_t i = 0; i < 109; ++i) fatSectors.push_back(Get32(bytes, 76 + 4 * i));
  for (uint32_t d = Get32(bytes, 68); d != 0xFFFFFFFE; d = Get32(bytes, (size_t{d} + 1) * 512 + 508)) {
    difatSectors.push_back(d);
    for (uint32_t j = 0; j < 127; ++j) fatSectors.push_back(Get32(bytes, (size_t{d} + 1) * 512 + 4 * j));
  }
  ASSERT_EQ(difatSectors.size(), difatCount);
  while (!fatSectors.empty() && fatSectors.back() == 0xFFFFFFFF) fatSectors.pop_back();
  ASSERT_EQ(fatSectors.size(), fatCount);

  std::vector<uint32_t> fat;
  for (uint32_t f : fatSectors)
    for (uint32_t j = 0; j < 128; ++j) fat.push_back(Get32(bytes, (size_t{f} + 1) * 512 + 4 * j));
  size_t sectors = bytes.size() / 512 - 1;
  for (uint32_t f : fatSectors) EXPECT_EQ(fat[f], 0xFFFFFFFDu);
  for (uint32_t d : difatSectors) EXPECT_EQ(fat[d], 0xFFFFFFFCu);
  for (size_t s = 0; s < sectors; ++s) ASSERT_NE(fat[s], 0xFFFFFFFFu) << "sector " << s << " is in the file";
  for (size_t s = sectors; s < fat.size(); ++s) ASSERT_EQ(fat[s], 0xFFFFFFFFu) << "sector " << s << " is past it";
}

// Children sorted shorter first, then by upper-cased code units, whatever
// order they came in; each storage's tree valid for every count of children.
TEST_F(CompoundFileWriterTest, ChildrenFormRedBlackTreesInNameOrder) {
  for (int count : {1, 2, 3, 4, 5, 6, 7, 8, 15, 16, 17, 40, 100}) {
    SCOPED_TRACE(count);
    CompoundFileWriter w;
    uint32_t storage = w.AddStorage(CompoundFileWriter::kRoot, u"S");
    std::vector<std::u16string> names;
    for (int i = count - 1; i >= 0; --i) {
      std::u16string name(1 + i % 3, i % 2 ? u'b' : u'B');
      name += std::u16string(1, u'A' + i / 3 % 26);
      name += std::u16string(1, 0x3800 + i);
      names.push_back(name);
      w.AddStream(storage, name, "x");
    }
    std::sort(names.begin(), names.end(), CompoundFileWriter::NameBefore);
    std::vector<std::string> dir = Directory(w.Bytes());
    ASSERT_EQ(dir[0][67], 1) << "the root is black";
    uint32_t top = Get32(dir[1], 76);
    ASSERT_EQ(dir.at(top)[67], 1) << "a tree's top is black";
    std::vector<std::u16string> inOrder;
    CheckTree(dir, top, inOrder);
    EXPECT_TRUE(inOrder == names);
  }
  EXPECT_TRUE(CompoundFileWriter::NameBefore(u"a", u"B"));
  EXPECT_TRUE(CompoundFileWriter::NameBefore(u"B", u"AB"));
  EXPECT_TRUE(CompoundFileWriter::NameBefore(u"Ab", u"ac"));
  EXPECT_TRUE(CompoundFileWriter::NameBefore(u"\u00e9", u"\u00ff"));  // E acute before Y diaeresis
  EXPECT_FALSE(CompoundFileWriter::NameBefore(u"ab", u"AB"));
  EXPECT_FALSE(CompoundFileWriter::NameBefore(u"AB", u"ab"));
  // Unused entries: no name, no type, no links.
  CompoundFileWriter w;
  std::vector<std::string> dir = Directory(w.Bytes());
  ASSERT_EQ(dir.size(), 4u);
  EXPECT_EQ(dir[1], std::string(68, '\0') + std::string(12, '\xFF') + std::string(48, '\0'));
}

TEST_F(CompoundFileWriterTest, RefusesBadNamesAndParents) {
  CompoundFileWriter w;
  uint32_t stream = w.AddStream(CompoundFileWriter::kRoot, u"B", "");
  w.AddStream(CompoundFileWriter::kRoot, u"a", "");
  w.AddStream(CompoundFileWriter::kRoot, u"AB", "");
  uint32_t storage = w.AddStorage(CompoundFileWriter::kRoot, u"S");
  EXPECT_NO_THROW(w.AddStream(storage, u"ab", "")) << "another storage";
  EXPECT_NO_THROW(w.AddStream(CompoundFileWriter::kRoot, std::u16string(31, u'n'), ""));
  const std::vector<std::u16string> badNames = {u"ab",  u"b",   u"A",   u"s",  u"", std::u16string(32, u'n'),
                                                u"a/b", u"a\\b", u"a:b", u"a!b"};
  for (const auto& bad : badNames) {
    SCOPED_TRACE(std::string(bad.begin(), bad.end()));
    EXPECT_THROW(w.AddStream(CompoundFileWriter::kRoot, bad, ""), std::invalid_argument);
    EXPECT_THROW(w.AddStorage(CompoundFileWriter::kRoot, bad), std::invalid_argument);
  }
  EXPECT_THROW(w.AddStream(CompoundFileWriter::kRoot, std::u16string(u"a\0b", 3), ""), std::invalid_argument);
  EXPECT_THROW(w.AddStream(stream, u"c", ""), std::invalid_argument) << "a stream holds nothing";
  EXPECT_THROW(w.AddStorage(99, u"c"), std::invalid_argument);
  uint8_t clsid[16] = {1};
  EXPECT_THROW(w.SetClass(stream, clsid), std::invalid_argument);
  EXPECT_THROW(w.SetStateBits(99, 1), std::invalid_argument);
  EXPECT_THROW(w.SetData(storage, "x"), std::invalid_argument);
  w.SetData(stream, std::string(5000, 'n'));
  // What was refused left no trace.
  CompoundFile file;
  Open(w.Bytes(), file);
  Tree tree = Read(file);
  EXPECT_EQ(tree.size(), 6u);
  EXPECT_EQ(tree[u"B"].data, std::string(5000, 'n'));
}

// An installer database copied entry by entry through the writer: the
// independent reader lists the same streams and tables and exports the same
// rows, the database check passes, libmsi reads every table the same.
TEST_F(CompoundFileWriterTest, CopiedDatabaseReadsTheSame) {
  std::string original = HostPath("original.msi"), copy = HostPath("copy.msi");
  KvxTest::WriteFile(original, KvxTest::ReadFile(KVX_BUILD_DIR "/data/RIZerurodi1033.msi"));
  CompoundFile file;
  ASSERT_EQ(file.Open(original), Win::ERROR_SUCCESS) << file.Problem();
  CompoundFileWriter w = CompoundFileWriter::CopyOf(file);
  const uint8_t kDatabaseClass[16] = {0x84, 0x10, 0x0C, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};
  ASSERT_EQ(std::string(reinterpret_cast<const char*>(file.Entries()[0].clsid), 16),
            std::string(reinterpret_cast<const char*>(kDatabaseClass), 16));
  KvxTest::WriteFile(copy, w.Bytes());

  std::string problem;
  EXPECT_EQ(Win::CheckDatabaseFile(copy, &problem), Win::ERROR_SUCCESS) << problem;
  CompoundFile reread;
  ASSERT_EQ(reread.Open(copy), Win::ERROR_SUCCESS) << reread.Problem();
  std::string originalClass, copyClass;
  EXPECT_TRUE(Read(reread, &copyClass) == Read(file, &originalClass));
  EXPECT_EQ(copyClass, originalClass);

  auto run = [this](const std::string& command) {
    return KvxTest::RunCommand("cd '" + dir_.Path() + "' && " + command + "; echo status $?");
  };
  for (const char* what : {"streams", "tables"})
    EXPECT_EQ(run("msiinfo " + std::string(what) + " '" + copy + "'"),
              run("msiinfo " + std::string(what) + " '" + original + "'"));
  std::string tables = KvxTest::RunCommand("msiinfo tables '" + original + "'", false);
  std::vector<std::string> names;
  for (size_t at = 0, end; (end = tables.find('\n', at)) != std::string::npos; at = end + 1)
    names.push_back(tables.substr(at, end - at));
  ASSERT_GT(names.size(), 10u);
  for (const auto& table : names) EXPECT_EQ(Export(copy, table), Export(original, table)) << table;
  EXPECT_EQ(run("mkdir d2 && msidump -t -s -d d2 '" + copy + "'"), run("mkdir d1 && msidump -t -s -d d1 '" + original + "'"));
  EXPECT_EQ(run("diff -r d1 d2"), "status 0\n");
  EXPECT_GT(std::stoi(KvxTest::RunCommand("find '" + HostPath("d1") + "' -type f | wc -l")), 10);

  Handle db;
  ASSERT_EQ(Win::MsiOpenDatabaseA(WinPath("copy.msi").c_str(), Win::MSIDBOPEN_READONLY, &db), Win::ERROR_SUCCESS);
  Handle before;
  ASSERT_EQ(Win::MsiOpenDatabaseA(WinPath("original.msi").c_str(), Win::MSIDBOPEN_READONLY, &before),
            Win::ERROR_SUCCESS);
  for (const auto& table : names) EXPECT_EQ(Rows(db, "SELECT * FROM `" + table + "`"),
                                            Rows(before, "SELECT * FROM `" + table + "`")) << table;
}

// What the storage probe prints for a tree (see fixtures/storage_probe.c),
// sorted.
std::vector<std::string> ProbeLines(const Tree& tree, const std::string& rootClsid) {
  auto hex = [](const std::string& bytes) {
    std::string out;
    char digits[3];
    for (unsigned char b : bytes) out += (std::snprintf(digits, sizeof digits, "%02x", b), digits);
    return out;
  };
  std::vector<std::string> lines = {"root " + hex(rootClsid)};
  for (const auto& [path, item] : tree) {
    std::string line;
    char unit[8];
    for (char16_t c : path) line += c == u'/' ? "/" : (std::snprintf(unit, sizeof unit, "%04x", unsigned{c}), unit);
    if (item.type == CompoundFile::kStorage) {
      line += " storage " + hex(item.clsid);
    } else {
      uint32_t hash = 2166136261u;
      for (unsigned char b : item.data) hash = (hash ^ b) * 16777619u;
      char text[32];
      std::snprintf(text, sizeof text, " stream %zu %08x", item.data.size(), hash);
      line += text;
    }
    lines.push_back(line);
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

// A copied installer database and a storage of many names in mixed case:
// ole32 looks each one up through the trees, as Windows does.
TEST_F(CompoundFileWriterTest, WineFindsEveryEntryByName) {
#if !defined(KVX_STORAGE_PROBE) || !defined(KVX_WINE)
  GTEST_SKIP() << "no mingw-w64 compiler or wine at configure time";
#else
  CompoundFile original;
  ASSERT_EQ(original.Open(KVX_BUILD_DIR "/data/RIZerurodi1033.msi"), Win::ERROR_SUCCESS) << original.Problem();
  KvxTest::WriteFile(HostPath("db.msi"), CompoundFileWriter::CopyOf(original).Bytes());
  std::string databaseClsid;
  Tree database = Read(original, &databaseClsid);

  Tree names = {{u"Outer", Storage(0x40)}, {u"Outer/Inner", Storage(0x50)}, {u"Outer/Inner/leaf", Stream(5000)}};
  for (uint32_t i = 0; i < 80; ++i) {
    std::u16string name;
    for (uint32_t n = i * 7919, k = 0; n || name.empty(); n /= 36, ++k) {
      char c = "0123456789abcdefghijklmnopqrstuvwxyz"[n % 36];
      name += static_cast<char16_t>((i >> k) & 1 ? std::toupper(c) : c);
    }
    names[u"Outer/" + name] = Stream(i * 97 % 5000);
  }
  std::string namesClsid = Clsid(0x60);
  KvxTest::WriteFile(HostPath("names.cfb"), Write(names, namesClsid).Bytes());

  // Wine's drive Z: is the host's root.
  auto wine = [this](const std::string& name) {
    std::string path = "Z:" + HostPath(name);
    std::replace(path.begin(), path.end(), '/', '\\');
    return "'" + path + "'";
  };
  std::string prefix = "WINEPREFIX='" + HostPath("prefix") + "' WINEDEBUG=-all ";
  KvxTest::RunCommand("cd '" + dir_.Path() + "' && " + prefix + KVX_WINE " '" KVX_STORAGE_PROBE "' " +
                      wine("found.txt") + " " + wine("db.msi") + " " + wine("names.cfb") + " >/dev/null 2>&1; " +
                      prefix + KVX_WINESERVER " -k");
  std::map<std::string, std::vector<std::string>> found;
  std::istringstream in(KvxTest::ReadFile(HostPath("found.txt")));
  std::string line, file;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();  // the probe writes text lines of Windows
    if (line.rfind("file ", 0) == 0)
      file = line;
    else
      found[file].push_back(line);
  }
  for (auto& [f, lines] : found) std::sort(lines.begin(), lines.end());
  EXPECT_EQ(found["file 1"], ProbeLines(database, databaseClsid));
  EXPECT_EQ(found["file 2"], ProbeLines(names, namesClsid));
#endif
}

}  // namespace
