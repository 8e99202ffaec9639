// The table store: databases that libmsi wrote (msibuild), read through the
// store and written back whole, keep every row, every table stream byte for
// byte and every other storage and stream with its class id and state bits;
// msidump, libmsi and the database check read the new file as the old one.
#include "platform/TableStore.h"

#include <map>

#include "platform/CompoundFile.h"
#include "platform/CompoundFileWriter.h"
#include "platform/DatabaseCheck.h"
#include "tests/platform/msi_support.h"

using namespace MsiTest;
using namespace Win;

namespace {

// Builds databases with msibuild, passes them through RewriteStoredTables and compares source and
// copy in several ways: the rows and streams the store reads, the database check, and checksums of
// what msidump exports. ExpectRewrittenTheSame ties these together for two names in the scratch
// folder. Where a test needs extra storages or damaged tables, it copies the streams of a built
// database into a CompoundFileWriter and adds or replaces some. The command line tools must be on
// the path.
class TableStoreTest : public Scratch {
 protected:
  // Builds `name` with msibuild from .idt texts (file name -> text) and
  // the files beside them (relative path -> bytes).
  void Build(const std::string& name, const std::map<std::string, std::string>& idts,
             const std::map<std::string, std::string>& files = {}) {
    std::string dir = HostPath(name + ".idt");
    KvxTest::RunCommand("mkdir -p '" + dir + "'");
    std::string args;
    // The map hands the files over in byte order of their names, so _ForceCodepage.idt is imported
    // after Property.idt: the underscore sorts behind the capital letters.
    for (auto& [file, text] : idts) {
      KvxTest::WriteFile(dir + "/" + file, text);
      args += " -i '" + file + "'";
    }
    for (auto& [file, bytes] : files) {
      KvxTest::RunCommand("mkdir -p \"$(dirname '" + dir + "/" + file + "')\"");
      KvxTest::WriteFile(dir + "/" + file, bytes);
    }
    // Runs inside dir, so that msibuild gets plain file names with their data files beside them.
    // Names stand in single quotes and must not contain one.
    KvxTest::RunCommand("cd '" + dir + "' && msibuild '" + HostPath(name) + "'" + args);
    ASSERT_EQ(CheckDatabaseFile(HostPath(name)), ERROR_SUCCESS) << name;
  }

  StoredTables Stored(const std::string& name) {
    StoredTables s;
    std::string problem;
    EXPECT_EQ(ReadStoredTables(HostPath(name), s, &problem), ERROR_SUCCESS) << problem;
    return s;
  }

  // Gives one checksum line per exported file, sorted by relative path, so two dumps can be
  // compared as text. The folder is removed first, as leftovers of an earlier dump would be
  // counted.
  std::string Dump(const std::string& name) {
    std::string dir = HostPath(name + ".dump");
    return KvxTest::RunCommand("rm -rf '" + dir + "' && mkdir -p '" + dir + "' && msidump -d '" + dir + "' '" +
                               HostPath(name) + "' >/dev/null && cd '" + dir +
                               "' && find . -type f ! -name _SummaryInformation.idt | sort | xargs md5sum");
  }

  // Rewrites `from` as `to` and checks that everything reads back the same.
  void ExpectRewrittenTheSame(const std::string& from, const std::string& to) {
    std::string problem;
    ASSERT_EQ(RewriteStoredTables(HostPath(from), HostPath(to), &problem), ERROR_SUCCESS) << problem;
    ASSERT_EQ(CheckDatabaseFile(HostPath(to), &problem), ERROR_SUCCESS) << problem;
    StoredTables a = Stored(from), b = Stored(to);
    EXPECT_EQ(a.rows, b.rows);
    EXPECT_EQ(a.codePage, b.codePage);
    EXPECT_EQ(a.refBytes, b.refBytes);
    // libmsi's pool keeps empty slots at its end and counts references its
    // own way; every other stream is the same.
    a.streams.erase("_StringPool");
    b.streams.erase("_StringPool");
    EXPECT_TRUE(a.streams == b.streams);
    std::string dump = Dump(from);
    // If msidump failed on both files, two empty dumps would agree; this asks for at least one
    // exported table.
    EXPECT_NE(dump.find(".idt"), std::string::npos);
    EXPECT_EQ(Dump(to), dump);
  }
};

TEST_F(TableStoreTest, ADatabaseWrittenBackReadsTheSame) {
  std::string longText(70000, 'x');
  // Long is more than a 16-bit length can hold. Abc has a key of two columns, so -3 may occur
  // twice, with numbers beyond 16 bits and empty cells.
  Build(
      "t.msi",
      {{"_ForceCodepage.idt", "\r\n\r\n1252\t_ForceCodepage\r\n"},
       {"Property.idt", "Property\tValue\ns72\tl0\nProperty\tProperty\nA\tcaf\xc3\xa9\nLong\t" + longText + "\nB\t2\n"},
       {"Abc.idt", "K\tN\tM\tT\ni2\ti4\tI2\tS20\nAbc\tK\tN\n-3\t70000\t\tx\n5\t-70000\t7\t\n-3\t-1\t\ty\n"},
       {"Empty.idt", "Name\tValue\ns72\tS0\nEmpty\tName\n"},
       {"Binary.idt", "Name\tData\ns72\tv0\nBinary\tName\nicon\ticon.ibd\n"}},
      {{"Binary/icon.ibd", std::string("\x00\x01\x02 binary data", 15)}});
  ExpectRewrittenTheSame("t.msi", "again.msi");
  StoredTables s = Stored("again.msi");
  EXPECT_EQ(s.codePage, 1252u);
  EXPECT_EQ(s.streams.count("Empty"), 0u);  // an empty table has no stream
  // The .idt gives é as the UTF-8 bytes c3 a9; stored under code page 1252 it is the single byte
  // e9.
  EXPECT_NE(std::find(s.rows.begin(), s.rows.end(), "Property\tA\tcaf\xe9"), s.rows.end());
  EXPECT_NE(std::find(s.rows.begin(), s.rows.end(), "Abc\t5\t-70000\t7\t"), s.rows.end());
  Handle db;
  ASSERT_EQ(MsiOpenDatabaseA(WinPath("again.msi").c_str(), MSIDBOPEN_READONLY, &db), ERROR_SUCCESS);
  EXPECT_EQ(Rows(db, "SELECT `Value` FROM `Property` WHERE `Property` = 'Long'"), std::vector<std::string>{longText});
  EXPECT_EQ(FirstStream(db, "SELECT `Data` FROM `Binary` WHERE `Name` = 'icon'"),
            std::string("\x00\x01\x02 binary data", 15));
}

TEST_F(TableStoreTest, ThreeByteReferencesReadAndWriteBack) {
  std::string idt = "K\tV\ns72\tI2\nM\tK\n";
  // 65600 different strings are more than two-byte references can number, while V is an integer
  // column and adds none. The check for 3 below makes sure the input really reaches the wider
  // form.
  for (int i = 0; i < 65600; ++i) idt += "k" + std::to_string(i) + "\t" + std::to_string(i % 100) + "\n";
  Build("many.msi", {{"M.idt", idt}});
  EXPECT_EQ(Stored("many.msi").refBytes, 3u);
  ExpectRewrittenTheSame("many.msi", "again.msi");
}

// Storages and streams that are not tables go over with their class ids and
// state bits.
TEST_F(TableStoreTest, OtherStoragesAndStreamsGoOverAsTheyAre) {
  Build("t.msi", {{"T.idt", "K\ns72\nT\tK\na\nb\n"}});
  CompoundFile source;
  ASSERT_EQ(source.Open(HostPath("t.msi")), ERROR_SUCCESS);
  CompoundFileWriter w;
  const uint8_t rootClass[16] = {0x84, 0x10, 0x0c, 0, 0, 0, 0, 0, 0xc0, 0, 0, 0, 0, 0, 0, 0x46};
  const uint8_t subClass[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  w.SetClass(CompoundFileWriter::kRoot, rootClass);
  w.SetStateBits(CompoundFileWriter::kRoot, 7);
  for (auto& e : source.Entries()) {
    if (e.type != CompoundFile::kStream) continue;
    std::string bytes;
    ASSERT_TRUE(source.Read(e, bytes));
    w.AddStream(CompoundFileWriter::kRoot, e.name, bytes);
  }
  uint32_t sub = w.AddStorage(CompoundFileWriter::kRoot, u"Sub");
  w.SetClass(sub, subClass);
  w.SetStateBits(sub, 0x55);
  // 5000 bytes are over the 4096 at which compound files usually move from the mini stream to
  // ordinary sectors, and the five bytes of Plain are below it, so both kinds are copied.
  w.SetStateBits(w.AddStream(sub, u"Inner", std::string(5000, 'i')), 3);
  w.AddStream(CompoundFileWriter::kRoot, u"Plain", "plain");
  KvxTest::WriteFile(HostPath("crafted.msi"), w.Bytes());
  ExpectRewrittenTheSame("crafted.msi", "again.msi");

  auto entries = [](const std::string& host) {
    CompoundFile f;
    EXPECT_EQ(f.Open(host), ERROR_SUCCESS);
    std::map<std::u16string, std::string> out;
    for (auto& e : f.Entries()) {
      std::string bytes;
      if (e.type == CompoundFile::kStream) EXPECT_TRUE(f.Read(e, bytes));
      // Parent 0 is the root and adds no prefix, while Inner becomes Sub/Inner. Only the direct
      // parent is put in front, enough for one level of storages.
      std::u16string key = (e.parent ? f.Entries()[e.parent].name + u"/" : u"") + e.name;
      out[key] = std::to_string(e.type) + " " + std::string(reinterpret_cast<const char*>(e.clsid), 16) + " " +
                 std::to_string(e.stateBits) + " " + bytes;
    }
    return out;
  };
  auto a = entries(HostPath("crafted.msi")), b = entries(HostPath("again.msi"));
  // Compared before the loop, since b[name] adds an empty entry for a name that b lacks. That
  // entry cannot match, as each text in a starts with its type number.
  EXPECT_EQ(a.size(), b.size());
  for (auto& [name, what] : a)
    if (name[0] != 0x4840 || name.find(u"/") != std::u16string::npos) EXPECT_TRUE(b[name] == what);
}

TEST_F(TableStoreTest, WhatIsNoSetOfTablesIsRefused) {
  Build("t.msi", {{"T.idt", "K\ns72\nT\tK\na\n"}});
  CompoundFile source;
  ASSERT_EQ(source.Open(HostPath("t.msi")), ERROR_SUCCESS);
  struct Case {
    const char* what;
    std::u16string stream;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"a pool of a length no entry ends at", StreamOfTable("_StringPool"), std::string(6, '\0')},
      {"a table stream of no whole rows", StreamOfTable("T"), "abc"},
      {"a catalog naming a string that is not there", StreamOfTable("_Tables"), "\x77\x00"},
  };
  // Each bad file keeps the built streams but for one. A row of T is a single two-byte string
  // reference, so the three bytes of abc make one and a half rows.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CompoundFileWriter w;
    for (auto& e : source.Entries()) {
      if (e.type != CompoundFile::kStream) continue;
      std::string bytes;
      ASSERT_TRUE(source.Read(e, bytes));
      w.AddStream(CompoundFileWriter::kRoot, e.name, e.name == c.stream ? c.bytes : bytes);
    }
    KvxTest::WriteFile(HostPath("bad.msi"), w.Bytes());
    StoredTables s;
    std::string problem;
    EXPECT_EQ(ReadStoredTables(HostPath("bad.msi"), s, &problem), static_cast<DWORD>(ERROR_INVALID_DATA));
    EXPECT_FALSE(problem.empty());
    EXPECT_EQ(RewriteStoredTables(HostPath("bad.msi"), HostPath("out.msi")), static_cast<DWORD>(ERROR_INVALID_DATA));
  }
}

}  // namespace
