// Damaged and hostile PE files: refused as the system loader refuses them,
// never trusted for more memory than they hold, and never rewritten into a
// file that lacks what the update reported.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

#include "platform/Modules.h"
#include "platform/WinError.h"
#include "platform/pe_support.h"
#include "support/TestSupport.h"

using namespace KvxTest::Pe;

namespace {

// Reads a little-endian value from its highest byte down: 00 02 00 00 gives 0x200. The cast to
// uint8_t keeps bytes of 0x80 and above from being sign-extended into the upper bits. The caller
// must keep at + 3 inside the string.
uint32_t U32(const std::string& f, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | uint8_t(f[at + i]);
  return v;
}
// Stores the low byte first and drops the bits above the lowest 16.
void Set16(std::string& f, size_t at, uint32_t v) {
  for (int i = 0; i < 2; ++i) f[at + i] = char(v >> (8 * i));
}
void Set32(std::string& f, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) f[at + i] = char(v >> (8 * i));
}

// Offsets of the headers of a PE file.
struct Headers {
  // Offset 0x3C holds the position of the PE signature; 4 bytes further starts the 20-byte COFF
  // header, whose field at 16 gives the size of the optional header. With the signature at 0x80
  // and an optional header of 240 bytes, opt is 0x98 and sections is 0x188. Needs a file with
  // intact headers.
  explicit Headers(const std::string& f) {
    size_t coff = U32(f, 0x3C) + 4;
    opt = coff + 20;
    sections = opt + (uint8_t(f[coff + 16]) | uint8_t(f[coff + 17]) << 8);
  }
  size_t opt, sections;
  // Section headers are 40 bytes long and count from 0, so Section(2, kRawPtr) is sections + 80 +
  // 20.
  size_t Section(int i, size_t field) const { return sections + 40 * i + field; }
};
// Offsets within the optional header, the same for 32-bit and 64-bit modules. The next line's
// offsets are within one section header.
constexpr size_t kSectAlign = 32, kFileAlign = 36, kSizeOfHeaders = 60;
constexpr size_t kVirtualSize = 8, kRva = 12, kRawSize = 16, kRawPtr = 20;

class PeDamaged : public ::testing::Test {
 protected:
  KvxTest::TempDir dir;
  // The host name and the layer's name of one file. Both initialisers use dir, which must stay
  // declared first.
  std::string path = dir / "module.dll";
  std::string win = dir.Win("module.dll");
};

// Each case damages a fresh copy of a good module, then checks that loading and updating both
// refuse it with the same error and that the file keeps its bytes.
TEST_F(PeDamaged, LayoutsTheLoaderRefusesAreRefusedAndLeftAsTheyWere) {
  const std::string good = KvxTest::ReadFile(Fixture("strings.dll"));
  // Taken from the good file, because the offsets could not be read back from a copy whose headers
  // are cut or overwritten. The lambdas refer to h, so it has to outlive the table.
  const Headers h(good);
  struct Case {
    const char* name;
    std::function<void(std::string&)> damage;
  } cases[] = {
      {"file alignment 2^31", [&](std::string& f) { Set32(f, h.opt + kFileAlign, 0x80000000u); }},
      {"file alignment above 64 KiB", [&](std::string& f) { Set32(f, h.opt + kFileAlign, 0x20000); }},
      {"file alignment below 512", [&](std::string& f) { Set32(f, h.opt + kFileAlign, 0x100); }},
      {"file alignment above the section alignment",
       [&](std::string& f) {
         // Both values are powers of two of at least 512, so it is their order, 0x400 above 0x200,
         // that breaks the rule and not either value alone.
         Set32(f, h.opt + kSectAlign, 0x200);
         Set32(f, h.opt + kFileAlign, 0x400);
       }},
      {"alignment not a power of two", [&](std::string& f) { Set32(f, h.opt + kFileAlign, 0x300); }},
      {"sections share file bytes",
       [&](std::string& f) { Set32(f, h.Section(2, kRawPtr), U32(f, h.Section(1, kRawPtr))); }},
      {"sections share addresses", [&](std::string& f) { Set32(f, h.Section(2, kRva), U32(f, h.Section(1, kRva))); }},
      {"section data inside the headers", [&](std::string& f) { Set32(f, h.Section(2, kRawPtr), 0x200); }},
      {"section mapped over the headers", [&](std::string& f) { Set32(f, h.Section(0, kRva), 0); }},
      {"headers larger than the file", [&](std::string& f) { Set32(f, h.opt + kSizeOfHeaders, 0x100000); }},
      {"section outside the file", [&](std::string& f) { Set32(f, h.Section(2, kRawSize), 0x100000); }},
      {"zero-length file", [](std::string& f) { f.clear(); }},
      {"truncated file", [](std::string& f) { f.resize(f.size() / 2); }},
      {"truncated in the headers", [&](std::string& f) { f.resize(h.sections + 20); }},
      {"64 MiB of garbage", [](std::string& f) { f = "MZ" + std::string(64u << 20, '\xFF'); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bad = good;
    c.damage(bad);
    KvxTest::WriteFile(path, bad);
    // Clears the code left by the previous case, so that the check after the load cannot pass on
    // it.
    Win::SetLastError(0);
    EXPECT_EQ(Win::LoadLibraryExA(win.c_str(), nullptr, Win::LOAD_LIBRARY_AS_DATAFILE), nullptr);
    EXPECT_EQ(Win::GetLastError(), Win::ERROR_BAD_EXE_FORMAT);
    EXPECT_EQ(Win::BeginUpdateResourceA(win.c_str(), Win::FALSE), nullptr);
    EXPECT_EQ(Win::GetLastError(), Win::ERROR_BAD_EXE_FORMAT);
    // Compared inside EXPECT_TRUE, so a failure does not print the contents, which reach 64 MiB in
    // the last case.
    EXPECT_TRUE(KvxTest::ReadFile(path) == bad);
  }
}

// A module whose one string block has `languages` languages, every one an
// entry that points at the same blob of blobSize bytes.
std::string SharedBlobModule(uint32_t languages, uint32_t blobSize) {
  // The headers fill the first 0x200 bytes and the single section follows. A byte at offset x of
  // the resource tree r therefore lies at 0x200 + x in the file and at 0x1000 + x in memory.
  const uint32_t rsrcRva = 0x1000, rawPtr = 0x200;
  std::string f(rawPtr, '\0');
  f[0] = 'M';
  f[1] = 'Z';
  Set32(f, 0x3C, 0x40);
  std::memcpy(&f[0x40], "PE\0\0", 4);
  const size_t coff = 0x44, opt = coff + 20;
  Set16(f, coff, 0x8664);
  Set16(f, coff + 2, 1);
  // The optional header's size: 112 bytes of 64-bit fields plus 16 data directories of 8 bytes.
  // The section header is placed at opt + 240 to match.
  Set16(f, coff + 16, 240);
  Set16(f, opt, 0x20B);
  Set32(f, opt + kSectAlign, 0x1000);
  Set32(f, opt + kFileAlign, 0x200);
  Set32(f, opt + kSizeOfHeaders, rawPtr);
  Set32(f, opt + 108, 16);               // data directories
  Set32(f, opt + 112 + 8 * 2, rsrcRva);  // resources
  std::string r;
  // Appends a 16-byte directory header. The count at offset 14 is that of the numbered entries;
  // the count of named ones before it stays 0.
  auto dir = [&](uint16_t ids) {
    std::string d(16, '\0');
    Set16(d, 14, ids);
    r += d;
  };
  // A target with the high bit set leads to a subdirectory, one without it to a data entry. Both
  // are offsets from the start of the tree.
  auto entry = [&](uint32_t id, uint32_t target) {
    std::string e(8, '\0');
    Set32(e, 0, id);
    Set32(e, 4, target);
    r += e;
  };
  dir(1);
  // 24 is one directory header of 16 bytes plus one entry of 8, so the next directory starts
  // there, and the third at 48. The order of the dir and entry calls fixes these offsets.
  entry(6, 0x80000000u | 24);  // RT_STRING
  dir(1);
  entry(1, 0x80000000u | 48);  // block 1
  // The count field has 16 bits, so 65535 languages is the most this layout can hold.
  dir(static_cast<uint16_t>(languages));
  // The data entry follows the language entries. With 65535 languages it lies at 64 + 524280 =
  // 524344, and the blob 16 bytes later at 524360.
  const uint32_t dataEntry = 48 + 16 + 8 * languages;
  for (uint32_t i = 1; i <= languages; ++i) entry(i, dataEntry);
  std::string d(16, '\0');
  const uint32_t blobAt = dataEntry + 16;
  // Unlike the targets of the directory entries, a data entry holds an address in the image, hence
  // the added rsrcRva.
  Set32(d, 0, rsrcRva + blobAt);
  Set32(d, 4, blobSize);
  r += d;
  r += std::string(blobSize, '\0');
  // Pads to the file alignment of 0x200, because the raw size below is taken from r. The largest
  // module here grows from 1048648 to 1049088 bytes.
  r.resize((r.size() + 0x1FF) / 0x200 * 0x200, '\0');
  const size_t s = opt + 240;
  std::memcpy(&f[s], ".rsrc\0\0\0", 8);
  Set32(f, s + kVirtualSize, static_cast<uint32_t>(r.size()));
  Set32(f, s + kRva, rsrcRva);
  Set32(f, s + kRawSize, static_cast<uint32_t>(r.size()));
  Set32(f, s + kRawPtr, rawPtr);
  Set32(f, s + 36, 0x40000040);
  // The image ends on a section alignment boundary: 0x100200 bytes of section round up to
  // 0x101000, which with the 0x1000 in front gives 0x102000.
  Set32(f, opt + 56, static_cast<uint32_t>(rsrcRva + (r.size() + 0xFFF) / 0x1000 * 0x1000));  // size of image
  Set32(f, opt + 112 + 8 * 2 + 4, blobAt + blobSize);
  return f + r;
}

TEST_F(PeDamaged, EntriesSharingOneBlobShareItsBytes) {
  // 65,535 copies of 512 KiB would be 32 GiB.
  KvxTest::WriteFile(path, SharedBlobModule(65535, 512u << 10));
  Win::HMODULE m = Win::LoadLibraryExA(win.c_str(), nullptr, Win::LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(m, nullptr) << Win::GetLastError();
  // The first, one middle and the last language, each of which must report the full size of the
  // common blob.
  for (Win::LANGID lang : {1, 4711, 65535}) {
    Win::HRSRC r = Win::FindResourceExA(m, Win::RT_STRING, 1, lang);
    ASSERT_NE(r, nullptr) << lang;
    EXPECT_EQ(Win::SizeofResource(m, r), 512u << 10);
  }
  Win::FreeLibrary(m);

  // An update keeps them shared and adds its own.
  Win::HANDLE u = Win::BeginUpdateResourceA(win.c_str(), Win::FALSE);
  ASSERT_NE(u, nullptr);
  // One counted UTF-16 string: the length 2, then "hi". The literal has 7 bytes with its
  // terminator, so sizeof block - 1 passes the 6 that matter. The zeros inside rule out finding
  // the length with strlen.
  const char block[] = "\x02\0h\0i\0";
  ASSERT_TRUE(Win::UpdateResourceA(u, Win::RT_STRING, 2, 0x409, block, sizeof block - 1));
  ASSERT_TRUE(Win::EndUpdateResourceA(u, Win::FALSE)) << Win::GetLastError();
  // The input is about 1 MiB. The limit leaves room for a rebuilt tree, but eight separate copies
  // of the blob would already exceed it.
  EXPECT_LT(KvxTest::ReadFile(path).size(), 4u << 20);
  m = Win::LoadLibraryExA(win.c_str(), nullptr, Win::LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(m, nullptr);
  Win::HRSRC r = Win::FindResourceExA(m, Win::RT_STRING, 2, 0x409);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(std::string(static_cast<const char*>(Win::LockResource(Win::LoadResource(m, r))), sizeof block - 1),
            std::string(block, sizeof block - 1));
  // A language of the old block is still found after the tree was rewritten.
  EXPECT_NE(Win::FindResourceExA(m, Win::RT_STRING, 1, 30000), nullptr);
  Win::FreeLibrary(m);
}

}  // namespace
