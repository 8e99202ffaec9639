// The structure check of database files: sound compound files of both
// versions pass, and so do those the layer, msibuild and wixl write; each
// kind of damage is refused with its reason, and MsiOpenDatabaseA refuses a
// damaged file as it refuses one that is no database.
#include "platform/DatabaseCheck.h"

#include <cstring>
#include <functional>

#include "platform/Msi.h"
#include "tests/platform/msi_support.h"

using namespace MsiTest;

namespace {

// The first three special values of the allocation table: the end of a chain, an unused sector,
// and a sector holding the table itself. kFree is all ones, so a sector filled with 0xFF reads as
// unused entries. Directory links use it too, where they lead nowhere.
constexpr uint32_t kEnd = 0xFFFFFFFE, kFree = 0xFFFFFFFF, kFatSector = 0xFFFFFFFD;

void Put16(std::string& b, size_t at, uint16_t v) {
  b[at] = static_cast<char>(v);
  b[at + 1] = static_cast<char>(v >> 8);
}
void Put32(std::string& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
}

using Streams = std::vector<std::pair<std::u16string, std::string>>;

// A small compound file: the root holds the streams "small" (mini), "big",
// the storage "sub" with the mini stream "inner", and any further streams
// given. Records where each part lies, for the damage the tests do.
struct Fixture {
  uint32_t shift;
  // The sizes settle where each stream goes: 100 and 10 bytes are below the cutoff of 4096 and
  // take two mini sectors and one, while 5000 bytes fill ten sectors of 512 or two of 4096.
  std::string small = std::string(100, 's'), big = std::string(5000, 'b'), inner = std::string(10, 'i');
  Streams extra;
  uint32_t bigStart = 0, miniStreamStart = 0, miniFatStart = 0, dirStart = 0, fatStart = 0;
  std::string bytes;

  explicit Fixture(uint32_t sectorShift, Streams more = {}) : shift(sectorShift), extra(std::move(more)) { Build(); }
  uint32_t SectorSize() const { return 1u << shift; }
  // The header takes the space of one whole sector, so sector 0 begins one sector into the file,
  // at byte 512 or 4096.
  size_t Offset(uint32_t sector) const { return (size_t{sector} + 1) << shift; }
  // An entry is 128 bytes, and the directory's sectors lie one after another, so plain division
  // finds it. With 512-byte sectors entry 5 starts at byte 640 of the directory, which is byte 128
  // of its second sector.
  size_t Entry(uint32_t id) const { return Offset(dirStart + id * 128 / SectorSize()) + id * 128 % SectorSize(); }
  // Right only while the table fits its single sector: sector numbers must stay below 128 with
  // 512-byte sectors and below 1024 with 4096.
  size_t FatEntry(uint32_t sector) const { return Offset(fatStart) + 4 * sector; }
  size_t MiniFatEntry(uint32_t mini) const { return Offset(miniFatStart) + 4 * mini; }

  // The order follows what each part needs: directory entries need the starts of their streams,
  // and the table can be written only when every chain is known. With 512-byte sectors and no
  // further streams, big takes sectors 0 to 9, the mini stream 10, its table 11, the directory 12
  // and 13, the allocation table 14.
  void Build() {
    std::vector<std::string> sectors;
    std::vector<uint32_t> fat;
    // Appends data as consecutive sectors padded with zeros and links them. The link is read after
    // the push, so sectors.size() is already the next sector's number: 5000 bytes from sector 0
    // give the entries 1 to 9 and then kEnd. Empty data takes no sector and starts at kEnd.
    // sectors and fat must grow together, since they share their index.
    auto chain = [&](const std::string& data) {
      uint32_t start = static_cast<uint32_t>(sectors.size());
      size_t n = (data.size() + SectorSize() - 1) / SectorSize();
      for (size_t i = 0; i < n; ++i) {
        sectors.push_back(data.substr(i * SectorSize(), SectorSize()));
        sectors.back().resize(SectorSize(), '\0');
        fat.push_back(i + 1 < n ? static_cast<uint32_t>(sectors.size()) : kEnd);
      }
      return n ? start : kEnd;
    };
    // The mini stream: "small" in mini sectors 0-1, "inner" in 2, then the
    // further streams under the cutoff.
    std::string mini, miniFat(SectorSize(), '\xFF');
    // The same for 64-byte mini sectors, but its table has a fixed size and is filled in place:
    // small gives the entries 1 and kEnd, inner gives kEnd at index 2. With 512-byte sectors there
    // is room for 128 mini sectors, 8 KiB in all.
    auto miniChain = [&](const std::string& data) {
      uint32_t start = static_cast<uint32_t>(mini.size() / 64);
      size_t n = (data.size() + 63) / 64;
      for (size_t i = 0; i < n; ++i) Put32(miniFat, 4 * (start + i), i + 1 < n ? start + i + 1 : kEnd);
      mini += data;
      mini.resize((start + n) * 64, '\0');
      return n ? start : kEnd;
    };
    // These two come first because their directory entries below name the mini sectors 0 and 2 as
    // fixed numbers.
    miniChain(small);
    miniChain(inner);
    std::vector<uint32_t> extraStart;
    // The cutoff must equal the one the header states at offset 56. Large streams go in before
    // big, so bigStart is then no longer 0.
    for (auto& [name, data] : extra) extraStart.push_back(data.size() < 4096 ? miniChain(data) : chain(data));
    bigStart = chain(big);
    // Only now are all mini streams gathered: a later miniChain call would change mini and miniFat
    // but not the sectors copied from them.
    miniStreamStart = chain(mini);
    miniFatStart = chain(miniFat);
    size_t perSector = SectorSize() / 128, count = 5 + extra.size();
    // Whole sectors of entries and at least 8, so ids 5 to 7 exist unused when there are no
    // further streams. Six further streams make 11 entries, rounded up to 12 with 512-byte
    // sectors.
    std::string dir(std::max<size_t>(8, (count + perSector - 1) / perSector * perSector) * 128, '\0');
    auto entry = [&](uint32_t id, const std::u16string& name, uint8_t type, uint32_t left, uint32_t right,
                     uint32_t child, uint32_t start, uint64_t size) {
      size_t at = id * 128;
      for (size_t i = 0; i < name.size(); ++i) Put16(dir, at + 2 * i, name[i]);
      // The length counts bytes and includes the closing zero, so big has 2 * 3 + 2 = 8; an unused
      // entry has 0.
      Put16(dir, at + 64, type ? static_cast<uint16_t>(2 * name.size() + 2) : 0);
      dir[at + 66] = static_cast<char>(type);
      dir[at + 67] = 1;
      Put32(dir, at + 68, left);
      Put32(dir, at + 72, right);
      Put32(dir, at + 76, child);
      Put32(dir, at + 116, start);
      // Only the low half of the size is written; the high half at 124 keeps the zeros dir was
      // made with.
      Put32(dir, at + 120, static_cast<uint32_t>(size));
    };
    // Unused entries get links that lead nowhere, because links left at zero would name entry 0,
    // the root.
    for (uint32_t id = 0; id < dir.size() / 128; ++id) entry(id, u"", 0, kFree, kFree, kFree, 0, 0);
    // The root's start and size are those of the mini stream, 192 bytes without further streams.
    // Its child is entry 2, the top of the tree of siblings.
    entry(0, u"Root Entry", 5, kFree, kFree, 2, miniStreamStart, mini.size());
    // The class of an installer database, {000C1084-0000-0000-C000-000000000046}.
    std::memcpy(&dir[80], "\x84\x10\x0C\0\0\0\0\0\xC0\0\0\0\0\0\0\x46", 16);
    entry(1, u"small", 2, kFree, kFree, kFree, 0, small.size());
    entry(2, u"big", 2, 1, 3, kFree, bigStart, big.size());
    // inner is the child of sub, and the further streams follow as its right sibling: entry 5
    // links to 6 and so on, the last to none.
    entry(3, u"sub", 1, kFree, extra.empty() ? kFree : 5, 4, 0, 0);
    entry(4, u"inner", 2, kFree, kFree, kFree, 2, inner.size());
    for (uint32_t i = 0; i < extra.size(); ++i)
      entry(5 + i, extra[i].first, 2, kFree, i + 1 < extra.size() ? 6 + i : kFree, kFree, extraStart[i],
            extra[i].second.size());
    dirStart = chain(dir);
    fatStart = static_cast<uint32_t>(sectors.size());
    sectors.emplace_back(SectorSize(), '\xFF');
    fat.push_back(kFatSector);
    for (size_t i = 0; i < fat.size(); ++i) Put32(sectors[fatStart], 4 * i, fat[i]);

    // Fields not set below stay zero, such as the count of DIFAT sectors at 72. With 4096-byte
    // sectors the header is padded to that size, which Offset counts on.
    std::string header(SectorSize(), '\0');
    std::memcpy(header.data(), "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    Put16(header, 24, 0x3E);
    Put16(header, 26, shift == 9 ? 3 : 4);
    Put16(header, 28, 0xFFFE);
    Put16(header, 30, static_cast<uint16_t>(shift));
    Put16(header, 32, 6);
    Put32(header, 44, 1);  // FAT sectors
    Put32(header, 48, dirStart);
    Put32(header, 56, 4096);
    Put32(header, 60, miniFatStart);
    Put32(header, 64, 1);
    Put32(header, 68, kEnd);
    // The 109 slots from offset 76 end at 76 + 436 = 512. The first names the one table sector,
    // the others are free.
    for (int i = 0; i < 109; ++i) Put32(header, 76 + 4 * i, i == 0 ? fatStart : kFree);
    bytes = header;
    for (auto& s : sectors) bytes += s;
  }
};

// The stream name of a table: the mark 0x4840, then the name two characters
// a code unit where it can.
std::u16string TableStream(const std::string& table) {
  // The place of a character in this string is its code, 0 to 63, so the order must not change. T
  // is 29, the underscore 63.
  static const std::string alphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz._";
  std::u16string out(1, u'\x4840');
  for (size_t i = 0; i < table.size(); ++i) {
    size_t a = alphabet.find(table[i]), b = i + 1 < table.size() ? alphabet.find(table[i + 1]) : std::string::npos;
    if (a == std::string::npos) {
      out += static_cast<char16_t>(table[i]);
    } else if (b == std::string::npos) {
      out += static_cast<char16_t>(0x4800 + a);
    } else {
      // The second character goes into the upper six bits: the pair _T gives 0x3800 + (29 << 6) +
      // 63 = 0x3F7F. The largest pair is 0x47FF, just below the single characters from 0x4800, so
      // the two forms cannot be confused.
      out += static_cast<char16_t>(0x3800 + (b << 6) + a);
      ++i;
    }
  }
  return out;
}

// Packs the values low byte first into fields of the given width and drops what does not fit. The
// width may be at most 4, as a 32-bit value cannot be shifted by 32.
std::string Words(std::initializer_list<uint32_t> values, size_t bytes = 2) {
  std::string b(values.size() * bytes, '\0');
  size_t at = 0;
  for (uint32_t v : values) {
    for (size_t i = 0; i < bytes; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
    at += bytes;
  }
  return b;
}

// The catalog streams of a database with the table T (K key text, V text)
// holding one row ("x", "y"): strings 1 "T", 2 "K", 3 "V", 4 "x", 5 "y".
struct Catalog {
  // Pairs of length and reference count. The first pair is no string, so string n has its pair at
  // byte 4 * n. The lengths add up to 5, exactly the size of data.
  std::string pool = Words({0, 0, 1, 2, 1, 2, 1, 1, 1, 1, 1, 1});
  std::string data = "TKVxy";
  std::string tables = Words({1});
  // By columns: table, number, name, type (numbers and types ^ 0x8000).
  std::string columns = Words({1, 1, 1 | 0x8000, 2 | 0x8000, 2, 3, 0x2D48 ^ 0x8000, 0x1D48 ^ 0x8000});
  std::string rows = Words({4, 5});

  // The summary information: code page 1252, title "Title", page count 200.
  std::string summary = SummaryStream(
      {{1, Words({2, 0, 1252, 0})}, {2, Words({30, 6}, 4) + std::string("Title\0\0\0", 8)}, {14, Words({3, 200}, 4)}});

  // Builds a stream with one section, which starts right after the 48-byte header. It holds its
  // size, the count, a pair of id and offset for each property, then the values; offsets count
  // from the section's start. For the three properties above the values begin at 8 + 8 * 3 = 32:
  // the code page at 32, the title at 40, the page count at 56, and the section is 64 bytes long.
  static std::string SummaryStream(const std::vector<std::pair<uint32_t, std::string>>& properties) {
    std::string section = Words({0, static_cast<uint32_t>(properties.size())}, 4), values;
    size_t at = 8 + 8 * properties.size();
    for (auto& [id, value] : properties) {
      section += Words({id, static_cast<uint32_t>(at + values.size())}, 4);
      values += value;
    }
    section += values;
    // The size is known only now and replaces the 0 put in as the first value.
    Put32(section, 0, static_cast<uint32_t>(section.size()));
    std::string header = Words({0xFFFE, 0}) + Words({2}, 4) + std::string(16, '\0') + Words({1}, 4);
    header += std::string("\xE0\x85\x9F\xF2\xF9\x4F\x68\x10\xAB\x91\x08\x00\x2B\x27\xB3\xD9", 16);  // its set's id
    return header + Words({static_cast<uint32_t>(header.size() + 4)}, 4) + section;
  }

  // The order matters to the test that erases the second stream to get a pool without its data.
  Streams Build() const {
    return {{TableStream("_StringPool"), pool}, {TableStream("_StringData"), data},
            {TableStream("_Tables"), tables},   {TableStream("_Columns"), columns},
            {TableStream("T"), rows},           {u"\x05SummaryInformation", summary}};
  }
};

class DatabaseCheckTest : public Scratch {
 protected:
  Win::DWORD Check(const std::string& data, std::string& problem) {
    KvxTest::WriteFile(HostPath("f.msi"), data);
    return Win::CheckDatabaseFile(HostPath("f.msi"), &problem);
  }
};

TEST_F(DatabaseCheckTest, SoundFilesPass) {
  for (uint32_t shift : {9u, 12u}) {
    Fixture f(shift);
    std::string problem;
    EXPECT_EQ(Check(f.bytes, problem), Win::ERROR_SUCCESS) << shift << ": " << problem;
    // Version 3 ignores the high half of a stream size.
    if (shift == 9) {
      // Read as 64 bits, the size of big would now be 7 * 2^32 + 5000.
      Put32(f.bytes, f.Entry(2) + 124, 7);
      EXPECT_EQ(Check(f.bytes, problem), Win::ERROR_SUCCESS) << problem;
    }
  }
  // Databases the layer, msibuild and wixl wrote.
  Handle db;
  ASSERT_EQ(Win::MsiOpenDatabaseA(WinPath("ours.msi").c_str(), Win::MSIDBOPEN_CREATE, &db), Win::ERROR_SUCCESS);
  ASSERT_EQ(Exec(db, "CREATE TABLE `T` (`K` CHAR(72) NOT NULL PRIMARY KEY `K`)"), Win::ERROR_SUCCESS);
  ASSERT_EQ(Win::MsiDatabaseCommit(db), Win::ERROR_SUCCESS);
  KvxTest::WriteFile(HostPath("Property.idt"), "Property\tValue\ns72\tl0\nProperty\tProperty\nA\tB\n");
  // The shell prints the exit status, so the comparison checks that the tool succeeded and that
  // nothing else was captured.
  ASSERT_EQ(KvxTest::RunCommand("cd '" + dir_.Path() + "' && msibuild tool.msi -i Property.idt; echo $?"), "0\n");
  KvxTest::WriteFile(HostPath("a.txt"), std::string(10000, 'a'));
  KvxTest::WriteFile(HostPath("p.wxs"), R"(<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id="*" Name="Demo" Language="1033" Version="1.0.0" Manufacturer="Kvx"
           UpgradeCode="12345678-1234-1234-1234-123456789012">
    <Package InstallerVersion="200" Compressed="yes"/>
    <Media Id="1" Cabinet="demo.cab" EmbedCab="yes"/>
    <Directory Id="TARGETDIR" Name="SourceDir">
      <Directory Id="INSTALLDIR" Name="Demo">
        <Component Id="C1" Guid="12345678-1234-1234-1234-123456789013"><File Id="F1" Source="a.txt"/></Component>
      </Directory>
    </Directory>
    <Feature Id="Main" Level="1"><ComponentRef Id="C1"/></Feature>
  </Product>
</Wix>)");
  ASSERT_EQ(KvxTest::RunCommand("cd '" + dir_.Path() + "' && wixl -o wixl.msi p.wxs; echo $?"), "0\n");
  for (const char* name : {"ours.msi", "tool.msi", "wixl.msi"}) {
    std::string problem;
    EXPECT_EQ(Win::CheckDatabaseFile(HostPath(name), &problem), Win::ERROR_SUCCESS) << name << ": " << problem;
  }
}

// libmsi reads a long string's length from the entry after its mark (low
// and high word) but writes the high word into the mark: msibuild's file
// with a text of 128 KiB or more reads back shorter than its data, and such
// a file is no database. Below that size both agree.
TEST_F(DatabaseCheckTest, APoolLibmsiReadsShorterThanItsDataIsRefused) {
  // Each length is above 65,535 and needs a high word: it is 1 for 70,000 and 131,071 and becomes
  // 2 at 131,072, where the expected result changes.
  for (size_t length : {70000u, 131071u, 131072u, 140000u}) {
    SCOPED_TRACE(length);
    std::string name = "long" + std::to_string(length);
    KvxTest::WriteFile(HostPath(name + "/Property.idt"),
                       "Property\tValue\ns72\tl0\nProperty\tProperty\nA\t" + std::string(length, 'x') + "\nB\tb\n");
    ASSERT_EQ(KvxTest::RunCommand("cd '" + HostPath(name) + "' && msibuild t.msi -i Property.idt 2>/dev/null; echo $?"),
              "0\n");
    std::string problem;
    Win::DWORD e = Win::CheckDatabaseFile(HostPath(name + "/t.msi"), &problem);
    if (length < 131072) {
      EXPECT_EQ(e, Win::ERROR_SUCCESS) << problem;
    } else {
      EXPECT_EQ(e, Win::ERROR_INVALID_DATA);
      EXPECT_EQ(problem, "the string data is longer than its pool");
    }
  }
  // A pool of our own: "x" of 65,536 bytes (its mark, then low word 0 and
  // high word 1) passes; with a high word of 2 it reaches past the data.
  // (4096-byte sectors: the fixture has one sector of its allocation table.)
  Catalog c;
  // The data is 3 + 65,536 + 1 = 65,540 bytes. At 512 bytes a sector that would be 129 sectors,
  // more than the 128 entries of one table sector.
  c.data = "TKV" + std::string(65536, 'x') + "y";
  // The two pairs 0, 1 are the mark and the length 0 + (1 << 16) = 65,536; with the four strings
  // of one byte this adds up to the 65,540 bytes of data.
  c.pool = Words({0, 0, 1, 2, 1, 2, 1, 1, 0, 1, 0, 1, 1, 1});
  std::string problem;
  EXPECT_EQ(Check(Fixture(12, c.Build()).bytes, problem), Win::ERROR_SUCCESS) << problem;
  // The length is now 2 << 16 = 131,072, while only 65,537 bytes are left after TKV.
  c.pool = Words({0, 0, 1, 2, 1, 2, 1, 1, 0, 1, 0, 2, 1, 1});
  EXPECT_EQ(Check(Fixture(12, c.Build()).bytes, problem), Win::ERROR_INVALID_DATA);
  EXPECT_EQ(problem, "the string pool reaches past its data");
}

TEST_F(DatabaseCheckTest, DamageIsRefusedWithItsReason) {
  Fixture v3(9), v4(12);
  using Edit = std::function<void(Fixture&, std::string&)>;
  // An edit damages a copy of the bytes and reads the fixture for offsets, so it works with both
  // sector sizes. The numbers fit the layout: big cut to 4096 stays in ordinary sectors but needs
  // 8 of its ten, or one of two; mini sector 40 lies past the three in use; entry 6 exists unused
  // in both directories, while 99 is past their 8 or 32 entries.
  struct Case {
    const char* what;
    Edit edit;
    const char* problem;
  } cases[] = {
      {"signature", [](Fixture&, std::string& b) { b[3] = 'x'; }, "signature"},
      {"byte order", [](Fixture&, std::string& b) { Put16(b, 28, 0xFEFF); }, "byte order"},
      {"the other version's sector size", [](Fixture& f, std::string& b) { Put16(b, 30, f.shift == 9 ? 12 : 9); },
       "version"},
      {"version 5", [](Fixture&, std::string& b) { Put16(b, 26, 5); }, "version"},
      {"mini sector size", [](Fixture&, std::string& b) { Put16(b, 32, 7); }, "mini sector size"},
      {"mini stream cutoff", [](Fixture&, std::string& b) { Put32(b, 56, 2048); }, "cutoff"},
      {"cut in the header", [](Fixture&, std::string& b) { b.resize(300); }, "header"},
      {"cut in the streams", [](Fixture& f, std::string& b) { b.resize(f.Offset(f.bigStart + 2)); }, "leaves the file"},
      {"FAT sectors counted but not listed", [](Fixture&, std::string& b) { Put32(b, 44, 2); }, "leaves the file"},
      {"FAT sector outside the file", [](Fixture&, std::string& b) { Put32(b, 76, 999); }, "leaves the file"},
      {"more FAT sectors than the file", [](Fixture&, std::string& b) { Put32(b, 44, 0x40000000); },
       "more FAT sectors"},
      {"DIFAT chain without its sectors", [](Fixture&, std::string& b) { Put32(b, 72, 1); }, "leaves the file"},
      {"loop in a stream's chain", [](Fixture& f, std::string& b) { Put32(b, f.FatEntry(f.bigStart), f.bigStart); },
       "claimed twice"},
      {"two chains share a sector",
       [](Fixture& f, std::string& b) { Put32(b, f.FatEntry(f.bigStart), f.miniStreamStart); }, "claimed twice"},
      {"the FAT's own sector in a chain",
       [](Fixture& f, std::string& b) { Put32(b, f.FatEntry(f.bigStart), f.fatStart); }, "claimed twice"},
      {"chain into a free sector", [](Fixture& f, std::string& b) { Put32(b, f.FatEntry(f.bigStart), kFree); },
       "leaves the file"},
      {"stream longer than its chain",
       [](Fixture& f, std::string& b) {
         // One sector more than the chain has: 5512 bytes need 11 sectors of 512 against ten, 9096
         // bytes need three of 4096 against two.
         Put32(b, f.Entry(2) + 120, static_cast<uint32_t>(f.big.size()) + f.SectorSize());
       },
       "shorter than its size"},
      {"stream shorter than its chain", [](Fixture& f, std::string& b) { Put32(b, f.Entry(2) + 120, 4096); },
       "longer than its size"},
      {"mini stream larger than its chain", [](Fixture& f, std::string& b) { Put32(b, f.Entry(0) + 120, 5000); },
       "shorter than its size"},
      {"mini chain loop", [](Fixture& f, std::string& b) { Put32(b, f.MiniFatEntry(0), 0); }, "claimed twice"},
      {"mini streams share a sector", [](Fixture& f, std::string& b) { Put32(b, f.Entry(4) + 116, 1); },
       "mini sector is claimed twice"},
      {"mini stream longer than its chain", [](Fixture& f, std::string& b) { Put32(b, f.Entry(1) + 120, 200); },
       "mini chain is shorter"},
      {"mini sector outside the mini stream", [](Fixture& f, std::string& b) { Put32(b, f.Entry(4) + 116, 40); },
       "leaves the mini stream"},
      {"mini FAT longer than counted", [](Fixture&, std::string& b) { Put32(b, 64, 2); }, "shorter than its size"},
      {"root of another type", [](Fixture& f, std::string& b) { b[f.Entry(0) + 66] = 1; }, "no root entry"},
      {"root with a sibling", [](Fixture& f, std::string& b) { Put32(b, f.Entry(0) + 68, 3); }, "siblings"},
      {"entry of an unknown type", [](Fixture& f, std::string& b) { b[f.Entry(3) + 66] = 3; }, "type"},
      {"sibling that is unused", [](Fixture& f, std::string& b) { Put32(b, f.Entry(1) + 72, 6); }, "type"},
      {"id out of range", [](Fixture& f, std::string& b) { Put32(b, f.Entry(3) + 76, 99); }, "out of range"},
      {"child that is its parent", [](Fixture& f, std::string& b) { Put32(b, f.Entry(3) + 76, 3); }, "reached twice"},
      {"sibling cycle", [](Fixture& f, std::string& b) { Put32(b, f.Entry(1) + 68, 2); }, "reached twice"},
      {"child that is the root", [](Fixture& f, std::string& b) { Put32(b, f.Entry(3) + 76, 0); }, "reached twice"},
      {"name length 66", [](Fixture& f, std::string& b) { Put16(b, f.Entry(1) + 64, 66); }, "name length"},
      {"odd name length", [](Fixture& f, std::string& b) { Put16(b, f.Entry(1) + 64, 5); }, "name length"},
      {"name without its end", [](Fixture& f, std::string& b) { Put16(b, f.Entry(1) + 64, 6); }, "name length"},
  };
  for (Fixture* f : {&v3, &v4}) {
    for (auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (f == &v3 ? " (version 3)" : " (version 4)"));
      std::string bytes = f->bytes, problem;
      c.edit(*f, bytes);
      EXPECT_EQ(Check(bytes, problem), Win::ERROR_INVALID_DATA);
      EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
    }
  }
  // Version 4 keeps 64-bit stream sizes: one near 2^64 cannot wrap.
  for (uint32_t high : {1u, 0xFFFFFFFFu}) {
    std::string bytes = v4.bytes, problem;
    Put32(bytes, v4.Entry(2) + 120, 0xFFFFFF00u);
    Put32(bytes, v4.Entry(2) + 124, high);
    EXPECT_EQ(Check(bytes, problem), Win::ERROR_INVALID_DATA);
    EXPECT_EQ(problem, "a stream is larger than the file");
  }
  std::string missing;
  EXPECT_EQ(Win::CheckDatabaseFile(HostPath("missing.msi"), &missing), Win::ERROR_FILE_NOT_FOUND);
}

TEST_F(DatabaseCheckTest, OpeningRefusesADamagedFileAsNoDatabase) {
  Fixture f(9);
  // The second sector of big leads back to its first, so the chain runs 0, 1, 0 and on without
  // end.
  Put32(f.bytes, f.FatEntry(f.bigStart + 1), f.bigStart);
  KvxTest::WriteFile(HostPath("loop.msi"), f.bytes);
  for (auto mode : {Win::MSIDBOPEN_READONLY, Win::MSIDBOPEN_TRANSACT}) {
    Handle db;
    EXPECT_EQ(Win::MsiOpenDatabaseA(WinPath("loop.msi").c_str(), mode, &db), Win::ERROR_OPEN_FAILED);
    EXPECT_EQ(db, 0u);
    // The open itself reports only that it failed; the record carries the cause, the check's error
    // code, as text in field 3.
    Handle error(Win::MsiGetLastErrorRecord());
    EXPECT_EQ(Win::MsiRecordGetInteger(error, 1), Win::MSIERR_OPEN_DATABASE);
    EXPECT_EQ(GetString(error, 3), std::to_string(Win::ERROR_INVALID_DATA));
  }
  Handle summary;
  EXPECT_EQ(Win::MsiGetSummaryInformationA(0, WinPath("loop.msi").c_str(), 0, &summary), Win::ERROR_OPEN_FAILED);
  EXPECT_EQ(summary, 0u);
  // Neither mode changed the file, not even the one that may write.
  EXPECT_EQ(KvxTest::ReadFile(HostPath("loop.msi")), f.bytes);
}

// A database of the catalog and summary streams alone opens; libmsi reads its
// row and its summary.
TEST_F(DatabaseCheckTest, CatalogFixtureIsADatabase) {
  std::string problem;
  // The undamaged catalog passes, so a refusal in the next test comes from its edit.
  ASSERT_EQ(Check(Fixture(9, Catalog().Build()).bytes, problem), Win::ERROR_SUCCESS) << problem;
  KvxTest::WriteFile(HostPath("db.msi"), Fixture(9, Catalog().Build()).bytes);
  Handle db;
  ASSERT_EQ(Win::MsiOpenDatabaseA(WinPath("db.msi").c_str(), Win::MSIDBOPEN_READONLY, &db), Win::ERROR_SUCCESS);
  EXPECT_EQ(Rows(db, "SELECT `K`, `V` FROM `T`"), std::vector<std::string>{"x|y"});
  Handle summary;
  ASSERT_EQ(Win::MsiGetSummaryInformationA(db, nullptr, 0, &summary), Win::ERROR_SUCCESS);
  Win::UINT type = 0;
  int number = 0;
  char text[16];
  Win::DWORD size = sizeof text;
  ASSERT_EQ(Win::MsiSummaryInfoGetPropertyA(summary, 2, &type, &number, nullptr, text, &size), Win::ERROR_SUCCESS);
  EXPECT_EQ(std::string(text), "Title");
  ASSERT_EQ(Win::MsiSummaryInfoGetPropertyA(summary, 14, &type, &number, nullptr, nullptr, nullptr),
            Win::ERROR_SUCCESS);
  EXPECT_EQ(number, 200);
}

TEST_F(DatabaseCheckTest, DamagedCatalogsAndSummariesAreRefused) {
  using Edit = std::function<void(Catalog&)>;
  // The edits change a stream before the compound file is built around it, so the container stays
  // sound and only the contents are wrong. In the summary, 44 holds the section's offset, 48 its
  // size, 52 the count, 48 + 12 the offset of the first value, 48 + 16 the title's id, 48 + 32 the
  // type of the code page and 48 + 40 + 4 the title's length. That length is 6 with its zero; at 5
  // the text ends on the letter e.
  struct Case {
    const char* what;
    Edit edit;
    const char* problem;
  } cases[] = {
      {"pool length", [](Catalog& c) { c.pool += "x"; }, "string pool's length"},
      {"pool past its data", [](Catalog& c) { c.data.pop_back(); }, "reaches past its data"},
      {"data past its pool", [](Catalog& c) { c.data += "z"; }, "longer than its pool"},
      {"long string cut",
       [](Catalog& c) {
         c.pool += Words({0, 1});
       },
       "ends inside an entry"},
      {"no string data",
       [](Catalog& c) {
         // The pool keeps only its first pair and so agrees with the empty data; the damage shows
         // when the name ids 1 to 3 are looked up.
         c.data.clear(), c.pool = Words({0, 0});
       },
       "not there"},
      {"table name id past the pool", [](Catalog& c) { c.tables = Words({9}); }, "not there"},
      {"table name id 0", [](Catalog& c) { c.tables = Words({0}); }, "not there"},
      {"name of a string without references", [](Catalog& c) { Put16(c.pool, 4 + 4 * 1 + 2, 0); }, "not there"},
      {"a zero byte in a column name", [](Catalog& c) { c.data[1] = '\0'; }, "zero byte"},
      {"table catalog length", [](Catalog& c) { c.tables += "x"; }, "table catalog's length"},
      {"column catalog length", [](Catalog& c) { c.columns += "x"; }, "column catalog's length"},
      {"column name id past the pool", [](Catalog& c) { Put16(c.columns, 8, 77); }, "not there"},
      {"column number past the count", [](Catalog& c) { Put16(c.columns, 6, 5 | 0x8000); }, "column numbers"},
      {"column number 0", [](Catalog& c) { Put16(c.columns, 4, 0x8000); }, "column numbers"},
      {"column number twice", [](Catalog& c) { Put16(c.columns, 6, 1 | 0x8000); }, "column numbers"},
      {"table stream length", [](Catalog& c) { c.rows += "x"; }, "table stream's length"},
      {"summary byte order", [](Catalog& c) { Put16(c.summary, 0, 0xFEFF); }, "summary information's header"},
      {"summary cut in its header", [](Catalog& c) { c.summary.resize(40); }, "summary information's header"},
      {"summary section past the stream", [](Catalog& c) { Put32(c.summary, 44, 999); }, "section"},
      {"summary section longer than the stream", [](Catalog& c) { Put32(c.summary, 48, 999); }, "section"},
      {"summary count past the section", [](Catalog& c) { Put32(c.summary, 52, 99); }, "section"},
      {"summary value past the section", [](Catalog& c) { Put32(c.summary, 48 + 12, 500); }, "outside its section"},
      {"summary text past the section", [](Catalog& c) { Put32(c.summary, 48 + 40 + 4, 100); }, "terminator"},
      {"summary text without its terminator", [](Catalog& c) { Put32(c.summary, 48 + 40 + 4, 5); }, "terminator"},
      {"summary text of length 0", [](Catalog& c) { Put32(c.summary, 48 + 40 + 4, 0); }, "terminator"},
      {"summary value of an unknown type", [](Catalog& c) { Put32(c.summary, 48 + 32, 7); }, "unknown type"},
      {"summary text where a number is", [](Catalog& c) { Put32(c.summary, 48 + 16, 14); }, "another type"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    Catalog catalog;
    c.edit(catalog);
    std::string problem;
    EXPECT_EQ(Check(Fixture(9, catalog.Build()).bytes, problem), Win::ERROR_INVALID_DATA);
    EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
  }
  // A string pool without its data.
  Streams noData = Catalog().Build();
  noData.erase(noData.begin() + 1);
  std::string problem;
  EXPECT_EQ(Check(Fixture(9, noData).bytes, problem), Win::ERROR_INVALID_DATA);
  EXPECT_EQ(problem, "a string pool without its data");
}

}  // namespace
