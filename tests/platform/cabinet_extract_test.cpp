// Cabinet extraction: what we and gcab write (MSZIP and stored, several
// folders, empty and large entries) comes back byte-equal under the names
// the caller gives; refusals, damaged cabinets and cancels leave no file and
// existing targets as they were.
#include <dirent.h>
#include <sys/stat.h>

#include <random>
#include <set>

#include "cabinet_support.h"
#include "files_fixture.h"
#include "platform/Cabinet.h"

namespace {

using Targets = std::map<std::string, std::string>;

using CabinetData::Random;
using CabinetData::Text;

class CabinetExtractTest : public DriveFixture {
 protected:
  void SetUp() override {
    DriveFixture::SetUp();
    mkdir(C("in").c_str(), 0777);
    mkdir(C("out").c_str(), 0777);
    // Entry name -> content: more than one folder's data, an empty file, a
    // file over 4 MiB, text whose matches reach across block boundaries.
    contents_ = {{"readme.txt", Text(100000)},
                 {"random.bin", Random(70000, 1)},
                 {"empty", ""},
                 {"large.bin", Random(4u << 20, 2) + Text(300000)},
                 {"tail.txt", Text(5000)}};
    for (auto& [name, data] : contents_) Put("in/" + name, data);
  }
  // A cabinet of every entry, written by `tool`: "ours", "gcab -z" or
  // "gcab" (stored).
  std::string Make(const std::string& tool) {
    std::string cab = "C:\\" + std::to_string(made_++) + ".cab";
    std::string host = C(std::to_string(made_ - 1) + ".cab");
    std::string names;
    std::vector<Win::CabinetSource> sources;
    for (auto& [name, data] : contents_) {
      sources.push_back({"C:\\in\\" + name, name});
      names += " " + name;
    }
    if (tool == "ours") {
      EXPECT_EQ(Win::CreateCabinet(cab, sources), Win::ERROR_SUCCESS);
    } else {
      std::string flags = tool == "gcab -z" ? "-c -z" : "-c";
      EXPECT_EQ(KvxTest::RunCommand("cd '" + C("in") + "' && gcab " + flags + " '" + host + "'" + names + "; echo $?"),
                "0\n");
    }
    return cab;
  }
  Targets All() const {
    Targets t;
    for (auto& [name, data] : contents_) t[name] = "C:\\out\\x-" + name;
    return t;
  }
  std::set<std::string> Entries(const std::string& rel) {
    std::set<std::string> names;
    DIR* d = opendir(C(rel).c_str());
    while (dirent* e = d ? readdir(d) : nullptr)
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.insert(e->d_name);
    if (d) closedir(d);
    return names;
  }

  std::map<std::string, std::string> contents_;
  int made_ = 0;
};

TEST_F(CabinetExtractTest, ExtractsWhatWeAndGcabWrite) {
  for (std::string tool : {"ours", "gcab -z", "gcab"}) {
    SCOPED_TRACE(tool);
    std::string cab = Make(tool);
    std::vector<std::pair<uint64_t, uint64_t>> calls;
    auto progress = [&](uint64_t done, uint64_t total) {
      calls.push_back({done, total});
      return true;
    };
    ASSERT_EQ(Win::ExtractCabinet(cab, All(), progress), Win::ERROR_SUCCESS);
    EXPECT_EQ(Win::GetLastError(), Win::ERROR_SUCCESS);
    for (auto& [name, data] : contents_) EXPECT_EQ(KvxTest::ReadFile(C("out/x-" + name)), data) << name;
    uint64_t total = 0;
    for (auto& [name, data] : contents_) total += data.size();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls.front(), std::make_pair(uint64_t{0}, total));
    EXPECT_EQ(calls.back(), std::make_pair(total, total));
    for (size_t i = 1; i < calls.size(); ++i) EXPECT_LE(calls[i - 1].first, calls[i].first);
    EXPECT_EQ(Entries("out").size(), contents_.size());
    for (auto& [name, data] : contents_) unlink(C("out/x-" + name).c_str());
  }
}

// Entries not asked for are skipped; a target is replaced; entry names
// never become paths.
TEST_F(CabinetExtractTest, ExtractsTheEntriesAskedForToTheGivenPaths) {
  std::string cab = Make("ours");
  Put("out/old.txt", "old content");
  ASSERT_EQ(Win::ExtractCabinet(cab, {{"tail.txt", "C:\\out\\old.txt"}, {"empty", "C:\\out\\E"}}), Win::ERROR_SUCCESS);
  EXPECT_EQ(KvxTest::ReadFile(C("out/old.txt")), contents_["tail.txt"]);
  EXPECT_EQ(KvxTest::ReadFile(C("out/E")), "");
  EXPECT_EQ(Entries("out"), (std::set<std::string>{"E", "old.txt"}));
  EXPECT_EQ(Win::ExtractCabinet(cab, {}), Win::ERROR_SUCCESS);

  // An entry named like a path is written where the caller says.
  Put("in/e", "evil");
  ASSERT_EQ(Win::CreateCabinet("C:\\evil.cab", {{"C:\\in\\e", "..\\..\\evil.txt"}}), Win::ERROR_SUCCESS);
  ASSERT_EQ(Win::ExtractCabinet("C:\\evil.cab", {{"..\\..\\evil.txt", "C:\\out\\safe"}}), Win::ERROR_SUCCESS);
  EXPECT_EQ(KvxTest::ReadFile(C("out/safe")), "evil");
}

TEST_F(CabinetExtractTest, RefusalsWriteNothing) {
  std::string cab = Make("ours");
  std::string host = C("0.cab");
  std::string lzx = KvxTest::ReadFile(host);
  lzx[36 + 6] = 3;  // the first folder's compression
  Put("lzx.cab", lzx);
  mkdir(C("out/dir").c_str(), 0777);
  Put("out/keep", "kept");
  struct Case {
    const char* what;
    std::string cab;
    Targets targets;
    Win::DWORD error;
  } cases[] = {
      {"a key naming no entry",
       cab,
       {{"tail.txt", "C:\\out\\a"}, {"nothing", "C:\\out\\b"}},
       Win::ERROR_FILE_NOT_FOUND},
      {"two keys, one target",
       cab,
       {{"tail.txt", "C:\\out\\a"}, {"empty", "C:\\OUT\\a"}},
       Win::ERROR_INVALID_PARAMETER},
      {"target is a folder", cab, {{"tail.txt", "C:\\out\\dir"}}, Win::ERROR_ACCESS_DENIED},
      {"target folder missing", cab, {{"tail.txt", "C:\\out\\a"}, {"empty", "C:\\none\\b"}}, Win::ERROR_PATH_NOT_FOUND},
      {"unmapped drive", cab, {{"tail.txt", "Q:\\a"}}, Win::ERROR_PATH_NOT_FOUND},
      {"another compression", "C:\\lzx.cab", {{"large.bin", "C:\\out\\a"}}, Win::ERROR_NOT_SUPPORTED},
      {"missing cabinet", "C:\\missing.cab", {{"tail.txt", "C:\\out\\a"}}, Win::ERROR_FILE_NOT_FOUND},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Win::ExtractCabinet(c.cab, c.targets), c.error);
    EXPECT_EQ(Win::GetLastError(), c.error);
    EXPECT_EQ(Entries("out"), (std::set<std::string>{"dir", "keep"}));
  }
  EXPECT_EQ(KvxTest::ReadFile(C("out/keep")), "kept");
}

// Cut cabinets, and single bytes changed in the tables, block headers and
// data: each is refused or extracts, never leaving a partial file.
TEST_F(CabinetExtractTest, DamagedCabinetsLeaveNoFile) {
  contents_ = {{"a.txt", Text(70000)}, {"b.bin", Random(40000, 3)}, {"c.txt", Text(3000)}};
  for (auto& [name, data] : contents_) Put("in/" + name, data);
  std::string good = KvxTest::ReadFile(C(Make("gcab -z").substr(3)));
  uint32_t dataStart = static_cast<uint8_t>(good[36]) | static_cast<uint8_t>(good[37]) << 8;
  Put("out/keep", "kept");
  std::vector<size_t> cuts = {0,
                              10,
                              36,
                              44,
                              dataStart - 1,
                              dataStart,
                              dataStart + 4,
                              dataStart + 8,
                              dataStart + 100,
                              good.size() / 2,
                              good.size() - 1};
  for (size_t cut : cuts) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    Put("bad.cab", good.substr(0, cut));
    EXPECT_NE(Win::ExtractCabinet("C:\\bad.cab", All()), Win::ERROR_SUCCESS);
    EXPECT_EQ(Entries("out"), std::set<std::string>{"keep"});
  }
  // Every byte of the block headers and of the first data bytes: a checksum,
  // a size or the data changed is refused.
  std::vector<size_t> flips = {dataStart,      dataStart + 3,   dataStart + 4,  dataStart + 5,
                               dataStart + 6,  dataStart + 7,   dataStart + 8,  dataStart + 9,
                               dataStart + 10, dataStart + 500, good.size() - 2};
  for (size_t at : flips) {
    SCOPED_TRACE("flip at " + std::to_string(at));
    std::string bad = good;
    bad[at] = static_cast<char>(bad[at] ^ 0x5A);
    Put("bad.cab", bad);
    EXPECT_EQ(Win::ExtractCabinet("C:\\bad.cab", All()), Win::ERROR_INVALID_DATA);
    EXPECT_EQ(Entries("out"), std::set<std::string>{"keep"});
  }
  // Changes to the tables: refused, or taken (a date, another offset inside
  // the folder); either way only whole files.
  std::set<std::string> whole = {"keep"};
  for (auto& [name, data] : contents_) whole.insert("x-" + name);
  for (size_t at = 0; at < dataStart; ++at) {
    std::string bad = good;
    bad[at] = static_cast<char>(bad[at] ^ 0xFF);
    Put("bad.cab", bad);
    bool done = Win::ExtractCabinet("C:\\bad.cab", All()) == Win::ERROR_SUCCESS;
    EXPECT_EQ(Entries("out"), done ? whole : std::set<std::string>{"keep"}) << at;
    for (auto& [name, data] : contents_) unlink(C("out/x-" + name).c_str());
  }
  EXPECT_EQ(KvxTest::ReadFile(C("out/keep")), "kept");
}

// A data block without a checksum (0) is taken as it is; an entry that
// reaches past its folder's data is refused.
TEST_F(CabinetExtractTest, ChecksumsAreOptionalAndEntriesStayInTheirFolder) {
  contents_ = {{"a.txt", Text(3000)}};
  Put("in/a.txt", contents_["a.txt"]);
  std::string good = KvxTest::ReadFile(C(Make("gcab").substr(3)));
  uint32_t dataStart = static_cast<uint8_t>(good[36]) | static_cast<uint8_t>(good[37]) << 8;
  std::string noSum = good;
  for (int i = 0; i < 4; ++i) noSum[dataStart + i] = 0;
  Put("nosum.cab", noSum);
  ASSERT_EQ(Win::ExtractCabinet("C:\\nosum.cab", All()), Win::ERROR_SUCCESS);
  EXPECT_EQ(KvxTest::ReadFile(C("out/x-a.txt")), contents_["a.txt"]);

  size_t fileEntry = 36 + 8;
  for (auto [field, value] : {std::pair{0, 3001u}, std::pair{4, 1u}, std::pair{4, 0xFFFFFFFFu}}) {
    SCOPED_TRACE(field);
    std::string bad = noSum;
    for (int i = 0; i < 4; ++i) bad[fileEntry + field + i] = static_cast<char>(value >> (8 * i));
    Put("bad.cab", bad);
    EXPECT_EQ(Win::ExtractCabinet("C:\\bad.cab", {{"a.txt", "C:\\out\\bad"}}), Win::ERROR_INVALID_DATA);
    EXPECT_EQ(Entries("out"), std::set<std::string>{"x-a.txt"});
  }
}

TEST_F(CabinetExtractTest, CancelLeavesNoFile) {
  std::string cab = Make("ours");
  Put("out/x-tail.txt", "old");
  for (int cancelAt : {1, 2}) {
    SCOPED_TRACE(cancelAt);
    int calls = 0;
    auto progress = [&](uint64_t, uint64_t) { return ++calls < cancelAt; };
    EXPECT_EQ(Win::ExtractCabinet(cab, All(), progress), Win::ERROR_REQUEST_ABORTED);
    EXPECT_EQ(calls, cancelAt);
    EXPECT_EQ(Entries("out"), std::set<std::string>{"x-tail.txt"});
    EXPECT_EQ(KvxTest::ReadFile(C("out/x-tail.txt")), "old");
  }
}

}  // namespace
