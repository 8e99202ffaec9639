// Private-profile files: one table of calls, run through our functions and,
// in one process, through Wine's kernel32 (the probe), which must agree on
// every row not marked otherwise. Then the writer under concurrency and kills,
// read-only files, the size limit and the parse cache (a failed rename:
// standalone_profile_rename.cpp).
#include "platform/Profile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/Files.h"
#include "platform/WinError.h"
#include "support/SmallDisk.h"
#include "support/TestSupport.h"

using namespace std::string_literals;
using Win::DWORD;

namespace {

// Set as the last error before each call. A row that expects it says the call leaves the last
// error alone, as a read with buffer size 0 does.
constexpr DWORD kUntouched = 0xDEAD;
// Fills the buffer before a call, so bytes the call did not write can be told from written ones.
// None of the expected texts contains it.
constexpr char kSentinel = '~';

// The letters are also what the rows file carries to the probe, so changing one here means
// changing it there.
enum Op : char {
  Str = 'S',       // GetPrivateProfileStringA(section, key, value as default)
  Int = 'I',       // GetPrivateProfileIntA(section, key, value as decimal default)
  Section = 'C',   // GetPrivateProfileSectionA(section)
  Names = 'N',     // GetPrivateProfileSectionNamesA
  Write = 'W',     // WritePrivateProfileStringA(section, key, value)
  WriteSec = 'X',  // WritePrivateProfileSectionA(section, value as entries)
};

// How Wine's answer relates to the row's.
enum class Wine {
  Same,     // result, bytes and last error
  NoError,  // result and bytes (a successful write leaves no defined last error)
  Departs,  // Wine departs from Windows' documentation; the row keeps the documented answer
  Ours,     // our decision (safe form, no Windows directory): not run through Wine
};

// A text that may be null: written as nullptr, null, "..." or "..."s.
struct Text : std::optional<std::string> {
  // Adds to std::optional the implicit conversions that let the rows below be written as plain
  // literals.
  Text() = default;
  Text(std::nullopt_t) {}
  Text(std::nullptr_t) {}
  // A literal ends at its first NUL here, so texts with inner NULs need the s suffix and the
  // std::string constructor. A null pointer becomes the null text, which also lets a row's section
  // and key be passed where a Text is expected.
  Text(const char* s) {
    if (s) emplace(s);
  }
  Text(std::string s) : std::optional<std::string>(std::move(s)) {}
};
const Text null = std::nullopt;

// The meaning of value follows from op: the default for Str and Int, the new value for Write, the
// entry list for WriteSec. Fields an operation does not use hold null or 0.
struct Row {
  const char* name;
  Op op;
  Text content;  // the file before the call; null: no file
  const char* section;
  const char* key;
  Text value;
  // The buffer size passed to the reading calls that fill one; 0 for integers and writes, which
  // have no buffer.
  DWORD size;
  Text expected;  // reads: the bytes written to the buffer; writes: the file after (null: no file)
  // For texts, the length without the final NUL. In lists the NUL behind each entry counts and the
  // closing one does not: "key", NUL, "k2", NUL, NUL gives 4 + 3 = 7.
  DWORD result;
  DWORD error;
  Wine wine;
  const char* file = nullptr;  // below the row's folder; null: a file of its own
};

// A section with every kind of line.
const std::string kMixed =
    "[A]\r\nk1=v1\r\n  k2  =  v2  \r\n;c=1\r\nnoeq\r\n k1=dup\r\nq=\"x y\"\r\nq1='x'\r\nq2=\"x\r\nq3=x\"\r\n"
    "q4=\"x\" \r\nt=\tv\t\r\nem=\r\n[a]\r\nk9=9\r\n[ B ]\r\nx=1\r\n";
// The buffer-size rows use this file. Its lists need 4 + 3 + 1 = 8 bytes for the keys of A, 2 + 3
// + 1 = 6 for the section names and 10 + 6 + 1 = 17 for the lines of A. Changing a name or value
// here shifts the expected cuts.
const std::string kSmall = "[A]\r\nkey=value\r\nk2=v2\r\n[BB]\r\nx=1\r\n";
// The line "[T" has no closing bracket and so opens no section; y=2 after it still belongs to "S
// 1", which is why y appears in that section's key list. After [U] a lone CR ends the line, after
// [V] a lone LF.
const std::string kOdd =
    "pre=1\r\n  [ S 1 ] junk\r\n k a = v = w \r\n=empty\r\n[T\r\ny=2\r\n[U]\ry=3\r\n[V]\nz=4\n\t[W]\t\r\nw=5";
// The number for big is beyond 32 bits: 99999999999 - 23 * 4294967296 = 1215752191, the result its
// row expects.
const std::string kInts =
    "[A]\r\nn=-12x\r\nh=0x1F\r\nb=0b11\r\no=010\r\ns= +5\r\nem=\r\nq=\"12\"\r\nm=  -0x10\r\nx=0x\r\nbig=99999999999\r\n"
    "oct=0o17\r\nsp=1 2\r\nmax=4294967295\r\nword=v1\r\n";
// The start of most writing rows, small enough that each can state the whole file expected
// afterwards.
const std::string kWrite = "[A]\r\nk=1\r\n[B]\r\nx=1\r\n";
// Lines a rewrite could easily normalise: blanks around "=", comments, a name without a value and
// empty lines. A new key in A goes behind noeq and before the empty line that closes the section.
const std::string kKeep = "; head\r\n[A]\r\nk1 = v1 \r\n;c\r\nnoeq\r\n\r\n[B]\r\nx=1\r\n\r\n";
// Little-endian UTF-16 with its byte order mark. The value is v, U+00E9 and U+4E00; the last has
// no character in the ANSI code page and is read as "?". The s suffix keeps the NUL bytes.
const std::string kUtf16 = "\xFF\xFE[\0A\0]\0\r\0\n\0k\0=\0v\0\xE9\0\x00\x4E\r\0\n\0"s;
// The section and the value are stored as the two bytes C3 A9, while callers ask with the single
// byte E9 and get it back: names and values are converted in both directions.
const std::string kUtf8 = "\xEF\xBB\xBF[\xC3\xA9]\r\nk=\xC3\xA9\r\n";

// Built once, at the first call, when the texts above exist. Both table tests use a row's index as
// its identity: it names the row's file, and the probe's answers are matched by it.
const std::vector<Row>& Table() {
  static const std::vector<Row> rows = {
      // Values, names, quotes, blanks.
      {"first key wins", Str, kMixed, "A", "k1", "d", 20, "v1\0"s, 2, 0, Wine::Same},
      {"names ignore case and blanks", Str, kMixed, "a", " K2 ", "d", 20, "v2\0"s, 2, 0, Wine::Same},
      {"comment line read by its name", Str, kMixed, "A", ";c", "d", 20, "1\0"s, 1, 0, Wine::Same},
      {"line without = gives the default", Str, kMixed, "A", "noeq", "d", 20, "d\0"s, 1, 0, Wine::Same},
      {"double quotes dropped", Str, kMixed, "A", "q", "d", 20, "x y\0"s, 3, 0, Wine::Same},
      {"single quotes dropped", Str, kMixed, "A", "q1", "d", 20, "x\0"s, 1, 0, Wine::Same},
      {"quote at the start only kept", Str, kMixed, "A", "q2", "d", 20, "\"x\0"s, 2, 0, Wine::Same},
      {"quote at the end only kept", Str, kMixed, "A", "q3", "d", 20, "x\"\0"s, 2, 0, Wine::Same},
      {"quotes after trimming", Str, kMixed, "A", "q4", "d", 20, "x\0"s, 1, 0, Wine::Same},
      {"tabs trimmed", Str, kMixed, "A", "t", "d", 20, "v\0"s, 1, 0, Wine::Same},
      {"empty value", Str, kMixed, "A", "em", "d", 20, "\0"s, 0, 0, Wine::Same},
      {"first section of a name wins", Str, kMixed, "A", "k9", "d", 20, "d\0"s, 1, 0, Wine::Same},
      {"section name trimmed", Str, kMixed, "B", "x", "d", 20, "1\0"s, 1, 0, Wine::Same},
      {"default loses trailing blanks", Str, kMixed, "A", "zz", "def  ", 20, "def\0"s, 3, 0, Wine::Same},
      {"default keeps a trailing tab", Str, kMixed, "A", "zz", "d\t", 20, "d\t\0"s, 2, 0, Wine::Same},
      {"default loses its quotes", Str, kMixed, "Q", "k", "\"q\"", 20, "q\0"s, 1, 0, Wine::Same},
      {"null default", Str, kMixed, "A", "zz", nullptr, 20, "\0"s, 0, 0, Wine::Same},
      {"keys in file order, comments and names alone left out", Str, kMixed, "A", nullptr, "d", 60,
       "k1\0k2\0k1\0q\0q1\0q2\0q3\0q4\0t\0em\0\0"s, 28, 0, Wine::Same},
      {"section names", Str, kMixed, nullptr, nullptr, "d", 20, "A\0a\0B\0\0"s, 6, 0, Wine::Same},
      {"section lines", Section, kMixed, "A", nullptr, null, 120,
       "k1=v1\0k2=v2\0noeq\0k1=dup\0q=\"x y\"\0q1='x'\0q2=\"x\0q3=x\"\0q4=\"x\"\0t=v\0em=\0\0"s, 66, 0, Wine::Same},
      {"missing section in list mode gives the default", Str, kMixed, "Z", nullptr, "dflt", 20, "dflt\0"s, 4, 0,
       Wine::Same},
      {"list-mode default keeps its blanks", Str, kMixed, "Z", nullptr, "d  ", 20, "d  \0"s, 3, 0, Wine::Same},
      {"missing section lines", Section, kMixed, "Z", nullptr, null, 20, "\0\0"s, 0, 0, Wine::Same},
      {"non-ASCII names ignore case", Str, "[\xE9]\r\nk=\xE9\r\n", "\xC9", "K", "d", 20, "\xE9\0"s, 1, 0,
       Wine::Departs},
      // Odd lines: text after ']', an unclosed '[', a lone CR or LF, no line end at the end, entries before
      // the first section.
      {"header with junk, value with =", Str, kOdd, "S 1", "k a", "d", 20, "v = w\0"s, 5, 0, Wine::Same},
      {"empty key name", Str, kOdd, "S 1", "", "d", 20, "empty\0"s, 5, 0, Wine::Same},
      {"unclosed bracket is a line of the section", Str, kOdd, "T", "y", "d", 20, "d\0"s, 1, 0, Wine::Same},
      {"key list with an empty name", Str, kOdd, "S 1", nullptr, "d", 20, "k a\0\0y\0\0"s, 7, 0, Wine::Same},
      {"section lines of odd lines", Section, kOdd, "S 1", nullptr, null, 40, "k a=v = w\0=empty\0[T\0y=2\0\0"s, 24, 0,
       Wine::Same},
      {"lone CR ends a line", Str, kOdd, "U", "y", "d", 20, "3\0"s, 1, 0, Wine::Same},
      {"LF ends a line", Str, kOdd, "V", "z", "d", 20, "4\0"s, 1, 0, Wine::Same},
      {"tabs around a header, no final line end", Str, kOdd, "W", "w", "d", 20, "5\0"s, 1, 0, Wine::Same},
      {"names of odd sections", Names, kOdd, nullptr, nullptr, null, 30, "S 1\0U\0V\0W\0\0"s, 10, 0, Wine::Same},
      {"entries before the first section", Str, kOdd, "", "pre", "d", 20, "1\0"s, 1, 0, Wine::Same},
      // Unicode files.
      {"UTF-16 file", Str, kUtf16, "A", "k", "d", 20, "v\xE9?\0"s, 3, 0, Wine::Same},
      {"UTF-8 file with BOM", Str, kUtf8, "\xE9", "k", "d", 20, "\xE9\0"s, 1, 0, Wine::Same},
      // Missing, unreadable and refused files.
      {"missing file", Str, null, "Z", "k", "dflt  ", 20, "dflt\0"s, 4, 2, Wine::Same},
      {"missing file, key list", Str, null, "Z", nullptr, "dflt", 20, "dflt\0"s, 4, 2, Wine::Same},
      {"missing file, section names", Names, null, nullptr, nullptr, null, 20, "\0"s, 0, 2, Wine::Same},
      {"missing file, section lines", Section, null, "Z", nullptr, null, 20, "\0\0"s, 0, 2, Wine::Same},
      {"missing file, integer", Int, null, "Z", "k", "-5", 0, ""s, static_cast<DWORD>(-5), 2, Wine::Same},
      {"missing folder", Str, null, "A", "k", "d", 20, "d\0"s, 1, 3, Wine::Same, "nodir\\x.ini"},
      {"a folder is no file", Str, null, "A", "k", "d", 20, "d\0"s, 1, 5, Wine::Same, "adir"},
      {"bare file name refused", Str, null, "A", "k", "d", 20, "d\0"s, 1, 87, Wine::Ours, "bare.ini"},
      // Buffer sizes: a value of 5, a key list of 8 bytes, section names of 6, section lines of 17.
      {"value, size 0", Str, kSmall, "A", "key", "d", 0, ""s, 0, kUntouched, Wine::Same},
      {"value fits", Str, kSmall, "A", "key", "d", 6, "value\0"s, 5, 0, Wine::Same},
      {"value 1 below", Str, kSmall, "A", "key", "d", 5, "valu\0"s, 4, 0, Wine::Same},
      {"value 2 below", Str, kSmall, "A", "key", "d", 4, "val\0"s, 3, 0, Wine::Same},
      {"value 3 below", Str, kSmall, "A", "key", "d", 3, "va\0"s, 2, 0, Wine::Same},
      {"value, size 1", Str, kSmall, "A", "key", "d", 1, "\0"s, 0, 0, Wine::Same},
      {"default cut", Str, kSmall, "A", "zz", "dflt", 4, "dfl\0"s, 3, 0, Wine::Same},
      {"list-mode default cut", Str, kSmall, "Q", nullptr, "dflt", 3, "df\0"s, 2, 0, Wine::Same},
      {"keys, room to spare", Str, kSmall, "A", nullptr, "d", 9, "key\0k2\0\0"s, 7, 0, Wine::Same},
      {"keys fit", Str, kSmall, "A", nullptr, "d", 8, "key\0k2\0\0"s, 7, 0, Wine::Departs},
      {"keys 1 below", Str, kSmall, "A", nullptr, "d", 7, "key\0k\0\0"s, 5, 0, Wine::Departs},
      {"keys 2 below", Str, kSmall, "A", nullptr, "d", 6, "key\0\0\0"s, 4, 0, Wine::Departs},
      {"keys 3 below", Str, kSmall, "A", nullptr, "d", 5, "key\0\0"s, 3, 0, Wine::Departs},
      {"keys, size 2", Str, kSmall, "A", nullptr, "d", 2, "\0\0"s, 0, 0, Wine::Departs},
      {"keys, size 1", Str, kSmall, "A", nullptr, "d", 1, "\0"s, 0, 87, Wine::Same},
      {"names, room to spare", Names, kSmall, nullptr, nullptr, null, 7, "A\0BB\0\0"s, 5, 0, Wine::Same},
      {"names fit", Names, kSmall, nullptr, nullptr, null, 6, "A\0BB\0\0"s, 5, 0, Wine::Departs},
      {"names 1 below", Names, kSmall, nullptr, nullptr, null, 5, "A\0B\0\0"s, 3, 0, Wine::Departs},
      {"names 2 below", Names, kSmall, nullptr, nullptr, null, 4, "A\0\0\0"s, 2, 0, Wine::Departs},
      {"names 3 below", Names, kSmall, nullptr, nullptr, null, 3, "A\0\0"s, 1, 0, Wine::Departs},
      {"names, size 1", Names, kSmall, nullptr, nullptr, null, 1, "\0"s, 0, 0, Wine::Same},
      {"lines fit", Section, kSmall, "A", nullptr, null, 17, "key=value\0k2=v2\0\0"s, 16, 0, Wine::Departs},
      {"lines 1 below", Section, kSmall, "A", nullptr, null, 16, "key=value\0k2=v\0\0"s, 14, 122, Wine::Same},
      {"lines 2 below", Section, kSmall, "A", nullptr, null, 15, "key=value\0k2=\0\0"s, 13, 122, Wine::Same},
      {"lines 3 below", Section, kSmall, "A", nullptr, null, 14, "key=value\0k2\0\0"s, 12, 122, Wine::Same},
      {"lines, size 2", Section, kSmall, "A", nullptr, null, 2, "\0\0"s, 0, 122, Wine::Same},
      {"lines, size 1", Section, kSmall, "A", nullptr, null, 1, "\0"s, 0, 0, Wine::Same},
      {"lines, size 0", Section, kSmall, "A", nullptr, null, 0, ""s, 0, kUntouched, Wine::Ours},  // Wine crashes
      // Integers.
      {"negative, stops at a letter", Int, kInts, "A", "n", "77", 0, ""s, static_cast<DWORD>(-12), 0, Wine::Same},
      {"hexadecimal", Int, kInts, "A", "h", "77", 0, ""s, 31, 0, Wine::Same},
      {"binary", Int, kInts, "A", "b", "77", 0, ""s, 3, 0, Wine::Same},
      {"leading zero is decimal", Int, kInts, "A", "o", "77", 0, ""s, 10, 0, Wine::Same},
      {"plus sign", Int, kInts, "A", "s", "77", 0, ""s, 5, 0, Wine::Same},
      {"empty value gives the default", Int, kInts, "A", "em", "77", 0, ""s, 77, 0, Wine::Same},
      {"missing key gives the default", Int, kInts, "A", "zz", "77", 0, ""s, 77, 0, Wine::Same},
      {"quoted number", Int, kInts, "A", "q", "77", 0, ""s, 12, 0, Wine::Same},
      {"negative hexadecimal", Int, kInts, "A", "m", "77", 0, ""s, static_cast<DWORD>(-16), 0, Wine::Same},
      {"0x alone", Int, kInts, "A", "x", "77", 0, ""s, 0, 0, Wine::Same},
      {"wraps at 32 bits", Int, kInts, "A", "big", "77", 0, ""s, 1215752191, 0, Wine::Same},
      {"octal", Int, kInts, "A", "oct", "77", 0, ""s, 15, 0, Wine::Same},
      {"stops at a blank", Int, kInts, "A", "sp", "77", 0, ""s, 1, 0, Wine::Same},
      {"largest", Int, kInts, "A", "max", "77", 0, ""s, 4294967295u, 0, Wine::Same},
      {"no number", Int, kInts, "A", "word", "77", 0, ""s, 0, 0, Wine::Same},
      // Writing.
      {"replace in place", Write, kWrite, "A", "k", "2", 0, "[A]\r\nk=2\r\n[B]\r\nx=1\r\n", 1, 0, Wine::NoError},
      {"replace keeps the stored name", Write, kWrite, "a", "K", "2", 0, "[A]\r\nk=2\r\n[B]\r\nx=1\r\n", 1, 0,
       Wine::NoError},
      {"new key at the end of its section", Write, kWrite, "A", "j", "2", 0, "[A]\r\nk=1\r\nj=2\r\n[B]\r\nx=1\r\n", 1,
       0, Wine::NoError},
      {"new key in the last section", Write, kWrite, "B", "y", "2", 0, "[A]\r\nk=1\r\n[B]\r\nx=1\r\ny=2\r\n", 1, 0,
       Wine::NoError},
      {"new section at the end", Write, kWrite, "C", "k", "v", 0, kWrite + "[C]\r\nk=v\r\n", 1, 0, Wine::NoError},
      {"delete a key", Write, kWrite, "A", "k", nullptr, 0, "[A]\r\n[B]\r\nx=1\r\n", 1, 0, Wine::NoError},
      {"delete a section", Write, kWrite, "A", nullptr, nullptr, 0, "[B]\r\nx=1\r\n", 1, 0, Wine::NoError},
      {"delete a missing key", Write, kWrite, "A", "zz", nullptr, 0, kWrite, 1, 0, Wine::NoError},
      {"delete a missing section", Write, kWrite, "Q", nullptr, nullptr, 0, kWrite, 1, 0, Wine::NoError},
      {"same value", Write, kWrite, "A", "k", "1", 0, kWrite, 1, 0, Wine::NoError},
      {"new file", Write, null, "A", "k", "v", 0, "[A]\r\nk=v\r\n", 1, 0, Wine::NoError},
      {"empty file", Write, "", "A", "k", "v", 0, "[A]\r\nk=v\r\n", 1, 0, Wine::NoError},
      {"delete in a missing file creates none", Write, null, "A", "k", nullptr, 0, null, 1, 0, Wine::NoError},
      {"missing folder", Write, null, "A", "k", "v", 0, null, 0, 3, Wine::Same, "nodir\\x.ini"},
      {"a folder is no file", Write, null, "A", "k", "v", 0, null, 0, 5, Wine::Same, "adir"},
      {"bare file name refused", Write, null, "A", "k", "v", 0, null, 0, 87, Wine::Ours, "bare.ini"},
      {"all null", Write, kWrite, nullptr, nullptr, nullptr, 0, kWrite, 0, 0, Wine::Same},
      {"null section", Write, kWrite, nullptr, "k", "v", 0, kWrite, 0, 2, Wine::Same},
      {"last line without line end", Write, "[A]\r\nk=1", "A", "j", "2", 0, "[A]\r\nk=1\r\nj=2\r\n", 1, 0,
       Wine::NoError},
      {"LF lines end in CR LF", Write, "[A]\nk=1\n", "A", "j", "2", 0, "[A]\r\nk=1\r\nj=2\r\n", 1, 0, Wine::NoError},
      {"leading blanks dropped", Write, kWrite, " C ", " j ", " sp ", 0, kWrite + "[C ]\r\nj =sp \r\n", 1, 0,
       Wine::NoError},
      {"empty value", Write, kWrite, "A", "j", "", 0, "[A]\r\nk=1\r\nj=\r\n[B]\r\nx=1\r\n", 1, 0, Wine::NoError},
      {"quotes kept", Write, kWrite, "A", "k", "\"q\"", 0, "[A]\r\nk=\"q\"\r\n[B]\r\nx=1\r\n", 1, 0, Wine::NoError},
      {"a name alone gets a value", Write, "[A]\r\nk\r\n", "A", "k", "2", 0, "[A]\r\nk=2\r\n", 1, 0, Wine::NoError},
      {"first of two keys replaced", Write, "[A]\r\nk=1\r\nk=2\r\n", "A", "k", "3", 0, "[A]\r\nk=3\r\nk=2\r\n", 1, 0,
       Wine::NoError},
      {"first of two keys deleted", Write, "[A]\r\nk=1\r\nk=2\r\n", "A", "k", nullptr, 0, "[A]\r\nk=2\r\n", 1, 0,
       Wine::NoError},
      {"first of two sections written", Write, "[A]\r\nk=1\r\n[a]\r\nk=2\r\n", "A", "k", "3", 0,
       "[A]\r\nk=3\r\n[a]\r\nk=2\r\n", 1, 0, Wine::NoError},
      {"first of two sections deleted", Write, "[A]\r\nk=1\r\n[B]\r\n[a]\r\nk=2\r\n", "A", nullptr, nullptr, 0,
       "[B]\r\n[a]\r\nk=2\r\n", 1, 0, Wine::NoError},
      {"new key after a closing comment", Write, "[A]\r\nk=1\r\n;end\r\n[B]\r\nx=1\r\n", "A", "j", "2", 0,
       "[A]\r\nk=1\r\n;end\r\nj=2\r\n[B]\r\nx=1\r\n", 1, 0, Wine::NoError},
      {"other lines kept byte for byte", Write, kKeep, "A", "k2", "v2", 0,
       "; head\r\n[A]\r\nk1 = v1 \r\n;c\r\nnoeq\r\nk2=v2\r\n\r\n[B]\r\nx=1\r\n\r\n", 1, 0, Wine::Departs},
      {"replace keeps the other lines", Write, kKeep, "A", "k1", "new", 0,
       "; head\r\n[A]\r\nk1=new\r\n;c\r\nnoeq\r\n\r\n[B]\r\nx=1\r\n\r\n", 1, 0, Wine::Departs},
      {"new section after blank lines", Write, kKeep, "C", "k", "v", 0, kKeep + "[C]\r\nk=v\r\n", 1, 0, Wine::Departs},
      {"UTF-16 file stays UTF-16", Write, "\xFF\xFE[\0A\0]\0\r\0\n\0"s, "A", "j", "\xE9", 0,
       "\xFF\xFE[\0A\0]\0\r\0\n\0j\0=\0\xE9\0\r\0\n\0"s, 1, 0, Wine::NoError},
      {"UTF-8 file stays UTF-8", Write, "\xEF\xBB\xBF[A]\r\n", "A", "j", "\xE9", 0, "\xEF\xBB\xBF[A]\r\nj=\xC3\xA9\r\n",
       1, 0, Wine::NoError},
      // Texts that would add lines or sections.
      {"line break in a value refused", Write, kWrite, "A", "j", "a\r\nb", 0, kWrite, 0, 87, Wine::Ours},
      {"LF in a key refused", Write, kWrite, "A", "j\nk", "v", 0, kWrite, 0, 87, Wine::Ours},
      {"= in a key refused", Write, kWrite, "A", "j=x", "y", 0, kWrite, 0, 87, Wine::Ours},
      {"key starting with [ refused", Write, kWrite, "A", " [X]", "y", 0, kWrite, 0, 87, Wine::Ours},
      {"] in a section refused", Write, kWrite, "A]", "j", "y", 0, kWrite, 0, 87, Wine::Ours},
      {"CR in a section refused", Write, kWrite, "A\r", "j", "y", 0, kWrite, 0, 87, Wine::Ours},
      {"entry starting with = refused", WriteSec, kWrite, "A", nullptr, "a=1\0=x\0"s, 0, kWrite, 0, 87, Wine::Ours},
      {"line break in an entry refused", WriteSec, kWrite, "A", nullptr, "a=1\r\n[X]\0"s, 0, kWrite, 0, 87, Wine::Ours},
      {"entry key starting with [ refused", WriteSec, kWrite, "A", nullptr, "[X]=1\0"s, 0, kWrite, 0, 87, Wine::Ours},
      // Writing sections.
      {"section replaced", WriteSec, "[A]\r\nk=1\r\n;c\r\nj=2\r\n[B]\r\nx=1\r\n", "A", nullptr, "n=1\0m=2\0"s, 0,
       "[A]\r\nn=1\r\nm=2\r\n[B]\r\nx=1\r\n", 1, 0, Wine::NoError},
      {"new section, entry without = dropped", WriteSec, kWrite, "C", nullptr, "n=1\0m\0"s, 0,
       kWrite + "[C]\r\nn=1\r\n", 1, 0, Wine::NoError},
      {"null entries delete the section", WriteSec, kWrite, "A", nullptr, null, 0, "[B]\r\nx=1\r\n", 1, 0,
       Wine::NoError},
      {"no entries empty the section", WriteSec, kWrite, "A", nullptr, ""s, 0, "[A]\r\n[B]\r\nx=1\r\n", 1, 0,
       Wine::NoError},
      {"entries lose leading blanks", WriteSec, "[A]\r\nk=1\r\n", "A", nullptr, " a = 1 \0b=2\0"s, 0,
       "[A]\r\na =1 \r\nb=2\r\n", 1, 0, Wine::NoError},
      {"section into a new file", WriteSec, null, "Q", nullptr, "a=1\0"s, 0, "[Q]\r\na=1\r\n", 1, 0, Wine::NoError},
  };
  return rows;
}

// For writes a row's expected text is the file afterwards, for the other calls it is the buffer.
bool IsWrite(Op op) { return op == Write || op == WriteSec; }

// Row 12 gets r12.ini, for example. A file of its own keeps one row's content, or a cached parse
// of it, from reaching another row.
std::string RowFile(const Row& row, size_t index) {
  return row.file ? std::string(row.file) : "r" + std::to_string(index) + ".ini";
}

// What one call gave.
struct Outcome {
  DWORD result = 0;
  DWORD error = 0;
  std::string buffer;  // the first `size` bytes of the buffer (reads)
  Text file;           // the file after the call
};

// c_str() adds a NUL behind the text. An entry list such as "n=1\0m=2\0"s holds 8 bytes with one
// NUL per entry, and the added one closes the list. The empty text is a list without entries,
// which differs from null. The pointer is valid as long as the Text is.
const char* Ptr(const Text& t) { return t ? t->c_str() : nullptr; }

// Rows write their paths with a backslash: "nodir\\x.ini" becomes folder/nodir/x.ini on the host.
std::string HostFile(const std::string& folder, const std::string& file) {
  std::string f = file;
  for (char& c : f)
    if (c == '\\') c = '/';
  return folder + "/" + f;
}

Text ReadIfThere(const std::string& host) {
  struct stat st;
  // The folder that some rows name as their file counts as no file, so those rows can expect null.
  if (stat(host.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return null;
  return Text(KvxTest::ReadFile(host));
}

void Prepare(const std::string& host, const Text& content) {
  // Removing the old file first gives a row with null content no file at all. For a file that is
  // missing or a name that is a folder unlink fails and changes nothing, so its result is not
  // looked at.
  unlink(host.c_str());
  if (content) KvxTest::WriteFile(host, *content);
}

// Runs one row from a fixed start: file prepared, buffer filled with sentinels, last error set.
// The outcome is gathered here and compared by the caller; only a write past the buffer is
// reported directly.
Outcome RunOurs(const Row& row, const std::string& folder, size_t index) {
  std::string file = RowFile(row, index);
  std::string host = HostFile(folder, file);
  Prepare(host, row.content);
  // The bare name is passed as it stands, since converting it to a full path would remove what the
  // row tests.
  std::string path = row.file && std::string(row.file) == "bare.ini" ? file : Win::HostToWindows(host);
  // The 16 extra bytes are a guard zone behind the size the call is told.
  std::vector<char> buffer(row.size + 16, kSentinel);
  Outcome o;
  // Directly before the call, so nothing done in preparation can change it.
  Win::SetLastError(kUntouched);
  switch (row.op) {
    case Str:
      o.result =
          Win::GetPrivateProfileStringA(row.section, row.key, Ptr(row.value), buffer.data(), row.size, path.c_str());
      break;
    // The default is converted from its decimal text, so an Int row must have a value; "-5" comes
    // back as the unsigned form of -5.
    case Int: o.result = Win::GetPrivateProfileIntA(row.section, row.key, std::stoi(*row.value), path.c_str()); break;
    case Section: o.result = Win::GetPrivateProfileSectionA(row.section, buffer.data(), row.size, path.c_str()); break;
    case Names: o.result = Win::GetPrivateProfileSectionNamesA(buffer.data(), row.size, path.c_str()); break;
    case Write: o.result = Win::WritePrivateProfileStringA(row.section, row.key, Ptr(row.value), path.c_str()); break;
    case WriteSec: o.result = Win::WritePrivateProfileSectionA(row.section, Ptr(row.value), path.c_str()); break;
  }
  // Saved before the checks and file reads below, which may set an error of their own.
  o.error = Win::GetLastError();
  EXPECT_TRUE(std::all_of(buffer.begin() + row.size, buffer.end(), [](char c) { return c == kSentinel; }))
      << "written past the buffer";
  // Takes size bytes whatever the call returned, so the untouched sentinels are compared as well.
  o.buffer.assign(buffer.data(), row.size);
  o.file = ReadIfThere(host);
  return o;
}

// The bytes a row expects in a buffer of its size: the written bytes, then
// the untouched rest.
std::string ExpectedBuffer(const Row& row) {
  // With size 20, "v1" and its NUL are followed by 17 sentinels, so a call that cleared the rest
  // of the buffer would fail. Text that fills the buffer, or size 0, gets no padding.
  std::string b = row.expected.value_or("");
  if (b.size() < row.size) b.append(row.size - b.size(), kSentinel);
  return b;
}

// Makes control and non-ASCII bytes readable in failure messages. The backslash is escaped too, so
// different bytes give different texts and comparing the shown forms is as strict as comparing the
// bytes.
std::string Show(const std::string& bytes) {
  std::string out;
  // Unsigned, so a byte such as E9 prints as two digits and is not extended by its sign.
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char b[8];
      std::snprintf(b, sizeof b, "\\x%02x", c);
      out += b;
    }
  }
  return out;
}
// Keeps a missing file apart from an empty one, which shows as an empty text.
std::string Show(const Text& t) { return t ? Show(*t) : "(no file)"; }

// Gives each test its own directory, drive map and registry file. The two variables are held by
// pointers so that TearDown can end them at a chosen moment.
class ProfileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    drives_ = std::make_unique<KvxTest::ScopedEnv>("KVX_DRIVES", "C=" + (tmp_ / "c") + ":fixed");
    registry_ = std::make_unique<KvxTest::ScopedEnv>("KVX_REGISTRY", tmp_ / "registry.reg");
    // The map is read from the environment, so the reload has to come after the variable is set.
    Win::ReloadDriveMap();
  }
  void TearDown() override {
    // The variables get their old values back before the reload; in the other order the map would
    // still point into this test's directory.
    drives_.reset();
    registry_.reset();
    Win::ReloadDriveMap();
  }
  // A folder for the table's files, with the folder that some rows read as a file.
  std::string TableFolder(const std::string& name) {
    std::string folder = tmp_ / name;
    mkdir(folder.c_str(), 0777);
    // Only adir is made. The rows with "nodir" rely on that folder being absent.
    mkdir((folder + "/adir").c_str(), 0777);
    return folder;
  }

  KvxTest::TempDir tmp_;
  std::unique_ptr<KvxTest::ScopedEnv> drives_, registry_;
};

// The checks do not stop the loop, so one run reports every row that differs. Here the last error
// is compared for all rows, successful writes included.
TEST_F(ProfileTest, TableRows) {
  std::string folder = TableFolder("ours");
  const auto& rows = Table();
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.name);
    Outcome o = RunOurs(row, folder, i);
    EXPECT_EQ(o.result, row.result);
    EXPECT_EQ(o.error, row.error);
    if (IsWrite(row.op))
      EXPECT_EQ(Show(o.file), Show(row.expected));
    else
      EXPECT_EQ(Show(o.buffer), Show(ExpectedBuffer(row)));
  }
}

// The probe's rows file: every text in hexadecimal, "-" for null, "." for "".
std::string Hex(const Text& t) {
  // The fields of a line are separated by blanks, so null and the empty text need a visible mark;
  // an empty field would shift those behind it.
  if (!t) return "-";
  if (t->empty()) return ".";
  std::string out;
  char b[4];
  for (unsigned char c : *t) {
    std::snprintf(b, sizeof b, "%02x", c);
    out += b;
  }
  return out;
}
// The reverse of Hex: "6b3d" gives "k=", and "00" gives a NUL byte, so lists pass through whole.
Text FromHex(const std::string& h) {
  if (h == "-") return null;
  std::string out;
  if (h == ".") return Text(out);
  for (size_t k = 0; k + 1 < h.size(); k += 2) out += static_cast<char>(std::stoi(h.substr(k, 2), nullptr, 16));
  return Text(out);
}

// Sends the table to the probe as one text line per row, runs it once, reads back one line per row
// and compares. It checks the expectations against a second implementation and does not call our
// profile functions.
TEST_F(ProfileTest, WineGivesTheSameAnswers) {
#if !defined(KVX_PROFILE_PROBE) || !defined(KVX_WINE)
  GTEST_SKIP() << "no mingw-w64 compiler or wine at configure time";
#else
  // A folder apart from the one TableRows uses, with the same adir in it.
  std::string folder = TableFolder("wine");
  const auto& rows = Table();
  std::ostringstream in;
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& r = rows[i];
    // Skipped rows leave a gap in the numbers; the others keep their table index, by which their
    // answers are found below.
    if (r.wine == Wine::Ours) continue;
    in << i << ' ' << static_cast<char>(r.op) << ' ' << Hex(Win::HostToWindows(HostFile(folder, RowFile(r, i)))) << ' '
       << Hex(r.content) << ' ' << Hex(r.section) << ' ' << Hex(r.key) << ' ' << Hex(r.value) << ' ' << r.size << '\n';
  }
  KvxTest::WriteFile(tmp_ / "rows.txt", in.str());
  // The whole table in one Wine process: Wine takes seconds to start.
  std::string prefix = "WINEPREFIX='" + (tmp_ / "prefix") + "' WINEDEBUG=-all ";
  // Wine gets a prefix inside the test's directory, so no user settings take part. The server is
  // stopped at the end even if the probe failed, because it would outlive the command and hold the
  // prefix while the directory is removed.
  KvxTest::RunCommand("cd '" + tmp_.Path() + "' && " + prefix + KVX_WINE " '" KVX_PROFILE_PROBE "' '" +
                      Win::HostToWindows(tmp_ / "rows.txt") + "' '" + Win::HostToWindows(tmp_ / "results.txt") +
                      "' >/dev/null 2>&1; " + prefix + KVX_WINESERVER " -k");
  std::istringstream out(KvxTest::ReadFile(tmp_ / "results.txt"));
  std::map<size_t, Outcome> wine;
  std::string line;
  while (std::getline(out, line)) {
    std::istringstream f(line);
    size_t id;
    Outcome o;
    std::string buffer, file;
    // A line holds the index, result, last error, buffer and file, the last two in hexadecimal.
    // This order has to match what the probe writes.
    f >> id >> o.result >> o.error >> buffer >> file;
    o.buffer = FromHex(buffer).value_or("");
    o.file = FromHex(file);
    wine[id] = o;
  }
  size_t compared = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    if (row.wine == Wine::Ours) continue;
    SCOPED_TRACE(row.name);
    // Stops here, because wine[i] would otherwise create an empty outcome with result 0 that some
    // rows could match.
    ASSERT_TRUE(wine.count(i)) << "the probe gave no answer";
    const Outcome& o = wine[i];
    if (row.wine == Wine::Departs) {
      // The mark stays true: Wine still answers otherwise.
      EXPECT_TRUE(o.result != row.result || Show(o.file) != Show(row.expected) ||
                  (!IsWrite(row.op) && o.buffer != ExpectedBuffer(row)));
      continue;
    }
    EXPECT_EQ(o.result, row.result);
    // Rows marked NoError have their result and bytes checked, but not the last error.
    if (row.wine == Wine::Same) {
      EXPECT_EQ(o.error, row.error);
    }
    if (IsWrite(row.op))
      EXPECT_EQ(Show(o.file), Show(row.expected));
    else
      EXPECT_EQ(Show(o.buffer), Show(ExpectedBuffer(row)));
    ++compared;
  }
  // Rows marked Ours or Departs are not counted. If they came to make up half of the table, the
  // comparison would say little, and the test fails.
  EXPECT_GT(compared, rows.size() / 2);
#endif
}

}  // namespace

namespace {

std::string Read(const char* section, const char* key, const std::string& path) {
  char buffer[256];
  Win::GetPrivateProfileStringA(section, key, "<none>", buffer, sizeof buffer, path.c_str());
  return buffer;
}

// Rewrites a file in place (same inode) and gives it back its old times.
void RewriteInPlace(const std::string& host, const std::string& data) {
  struct stat before;
  ASSERT_EQ(stat(host.c_str(), &before), 0);
  // This mode neither truncates nor replaces the file, so the inode stays the same. A shorter text
  // leaves the end of the old one: "k=1" written over "k=10" leaves one extra LF, an empty line
  // that does not change the value.
  FILE* f = fopen(host.c_str(), "r+b");
  ASSERT_NE(f, nullptr);
  fwrite(data.data(), 1, data.size(), f);
  // Closing flushes the data, which must happen before the times are put back, or the late write
  // would renew them.
  fclose(f);
  // Access and modification time can be set; the inode's change time cannot, and it moves on with
  // this very call. It is the trace such a change leaves.
  struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, host.c_str(), times, 0), 0);
}

}  // namespace

TEST_F(ProfileTest, SizeLimit) {
  // The text ends in ";", so the filler behind it is one long comment and k stays readable at any
  // size.
  const std::string head = "[A]\r\nk=1\r\n;";
  // The limit itself, 16 MiB or 16777216 bytes, must work, and one byte more must not.
  for (size_t size : {size_t{16} << 20, (size_t{16} << 20) + 1}) {
    SCOPED_TRACE(size);
    std::string host = tmp_ / "big.ini";
    KvxTest::WriteFile(host, head + std::string(size - head.size(), 'x'));
    std::string path = Win::HostToWindows(host);
    bool tooLarge = size > (size_t{16} << 20);
    EXPECT_EQ(Read("A", "k", path), tooLarge ? "<none>" : "1");
    // Follows the read directly, so the error is the read's own. A file over the limit behaves
    // like one without the key, and the last error tells the two apart.
    EXPECT_EQ(Win::GetLastError(), tooLarge ? Win::ERROR_FILE_TOO_LARGE : Win::ERROR_SUCCESS);
    EXPECT_EQ(Win::WritePrivateProfileStringA("A", "k", "2", path.c_str()), tooLarge ? Win::FALSE : Win::TRUE);
    if (tooLarge) {
      EXPECT_EQ(Win::GetLastError(), Win::ERROR_FILE_TOO_LARGE);
      // Compares the size alone, which is enough to show that the refused write did not cut or
      // extend the file.
      EXPECT_EQ(KvxTest::ReadFile(host).size(), size) << "the file was touched";
    }
  }
}

// The file is refused for writing but still read, and its bytes stay as they were.
TEST_F(ProfileTest, ReadOnlyFileIsNotWritten) {
  std::string host = tmp_ / "ro.ini", path = Win::HostToWindows(host);
  KvxTest::WriteFile(host, "[A]\r\nk=1\r\n");
  ASSERT_TRUE(Win::SetFileAttributesA(path.c_str(), Win::FILE_ATTRIBUTE_READONLY));
  EXPECT_FALSE(Win::WritePrivateProfileStringA("A", "k", "2", path.c_str()));
  EXPECT_EQ(Win::GetLastError(), Win::ERROR_ACCESS_DENIED);
  EXPECT_EQ(KvxTest::ReadFile(host), "[A]\r\nk=1\r\n");
  EXPECT_EQ(Read("A", "k", path), "1");
}

// A write the disk has no room for fails with ERROR_DISK_FULL and leaves the
// old file whole, with no temporary file beside it: on a full disk, and with
// room for only part of the new file.
TEST_F(ProfileTest, FullDiskKeepsTheOldFile) {
  KvxTest::SmallDisk disk(tmp_ / "small", 64 << 10);
  if (!disk.Mounted()) GTEST_SKIP() << disk.Why();
  // With 40 KiB of filler the old file and a complete new one need over 80 KiB together, more than
  // the 64 KiB disk holds. So even without the filler file a new copy runs out of room halfway.
  std::string old = "[A]\r\nk=1\r\n;" + std::string(40 << 10, 'x') + "\r\n";
  std::string host = disk / "full.ini", path = Win::HostToWindows(host);
  for (bool fill : {true, false}) {
    SCOPED_TRACE(fill ? "full disk" : "room for part of the file");
    KvxTest::WriteFile(host, old);
    // Filled after the file is in place, so the write under test finds no room left.
    if (fill) disk.Fill();
    EXPECT_FALSE(Win::WritePrivateProfileStringA("A", "k", "2", path.c_str()));
    EXPECT_EQ(Win::GetLastError(), Win::ERROR_DISK_FULL);
    EXPECT_EQ(KvxTest::ReadFile(host), old);
    EXPECT_EQ(Read("A", "k", path), "1");
    // The option -A lists names that start with a dot, so a hidden temporary file would be seen
    // too. On the full disk the filler file itself is expected.
    EXPECT_EQ(KvxTest::RunCommand("ls -A " + disk.Path()), fill ? ".filler\nfull.ini\n" : "full.ini\n");
    // Makes room again, for the next round and for the final write.
    disk.Free();
  }
  // Once there is room the write goes through.
  KvxTest::WriteFile(host, "[A]\r\nk=1\r\n");
  EXPECT_TRUE(Win::WritePrivateProfileStringA("A", "k", "2", path.c_str()));
  EXPECT_EQ(Read("A", "k", path), "2");
}

// A new file is created through the umask; a rewritten one keeps its mode.
TEST_F(ProfileTest, ModeFollowsTheUmask) {
  std::string fresh = tmp_ / "new.ini", kept = tmp_ / "kept.ini";
  KvxTest::WriteFile(kept, "[A]\r\nk=1\r\n");
  // Mode 0604 would not survive the umask below: 0604 without the bits of 027 is 0600. A rewrite
  // that created its new file through the umask alone would therefore be noticed.
  ASSERT_EQ(chmod(kept.c_str(), 0604), 0);
  mode_t saved = umask(027);
  bool wrote = Win::WritePrivateProfileStringA("A", "k", "2", Win::HostToWindows(fresh).c_str()) &&
               Win::WritePrivateProfileStringA("A", "k", "2", Win::HostToWindows(kept).c_str());
  // The umask belongs to the whole process, so it is restored before an assertion can leave the
  // test.
  umask(saved);
  ASSERT_TRUE(wrote);
  struct stat st;
  ASSERT_EQ(stat(fresh.c_str(), &st), 0);
  // A new file asks for 0666, and the umask 027 takes away group write and all rights of others:
  // 0640.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  ASSERT_EQ(stat(kept.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0604u);
}

// The parse cache never answers from a changed file: changes in place within
// the timestamps' resolution, with the times put back, by rename, and by our
// own writer.
TEST_F(ProfileTest, CacheSeesEveryChange) {
  std::string host = tmp_ / "c.ini", path = Win::HostToWindows(host);
  KvxTest::WriteFile(host, "[A]\r\nk=0\r\n");
  for (int i = 1; i <= 20; ++i) {
    // Expects what the end of the last round wrote, and puts the file into the cache before it is
    // changed.
    ASSERT_EQ(Read("A", "k", path), std::to_string(i - 1));
    // Uses i % 10, so from 10 on the text differs from the one written at the end of the round: in
    // round 12 the file goes from 11 to 2 and then to 12.
    std::string next = "[A]\r\nk=" + std::to_string(i % 10) + "\r\n";
    // Odd rounds keep the inode and the times, even rounds bring a new inode by rename; the cache
    // has to notice both.
    if (i % 2) {
      RewriteInPlace(host, next);
    } else {
      KvxTest::WriteFile(host + ".new", next);
      ASSERT_EQ(rename((host + ".new").c_str(), host.c_str()), 0);
    }
    ASSERT_EQ(Read("A", "k", path), std::to_string(i % 10)) << "change " << i;
    // The second read may come from the cache and must give the same answer as the first.
    ASSERT_EQ(Read("A", "k", path), std::to_string(i % 10));
    KvxTest::WriteFile(host, "[A]\r\nk=" + std::to_string(i) + "\r\n");
  }
  // Read long after the last change, then changed in place with its times put back.
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  ASSERT_EQ(Read("A", "k", path), "20");
  ASSERT_EQ(Read("A", "k", path), "20");
  // "21" is as long as "20", so inode, size and modification time all stay the same. A cache that
  // checked nothing more would answer 20.
  RewriteInPlace(host, "[A]\r\nk=21\r\n");
  EXPECT_EQ(Read("A", "k", path), "21");
  ASSERT_TRUE(Win::WritePrivateProfileStringA("A", "k", "22", path.c_str()));
  EXPECT_EQ(Read("A", "k", path), "22");
}

// Each write reads the whole file, changes one key and stores the whole file. If two processes did
// this without excluding each other, the later one would drop the key the other had just added.
// The file does not exist at first, so its creation is contested as well.
TEST_F(ProfileTest, TwoProcessesWritingKeepEveryKey) {
  std::string path = Win::HostToWindows(tmp_ / "shared.ini");
  pid_t children[2];
  for (int c = 0; c < 2; ++c) {
    children[c] = fork();
    ASSERT_GE(children[c], 0);
    if (children[c] == 0) {
      bool ok = true;
      for (int i = 0; i < 100; ++i) {
        std::string key = "p" + std::to_string(c) + "k" + std::to_string(i);
        // The write comes before "&& ok", so one failure does not skip the writes after it.
        ok = Win::WritePrivateProfileStringA("S", key.c_str(), std::to_string(i).c_str(), path.c_str()) && ok;
      }
      // Leaves without running destructors or the test framework's exit code; a normal return
      // would remove the directory the parent and the other child still use.
      _exit(ok ? 0 : 1);
    }
  }
  // Both children must be done before the keys are read back.
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  for (int c = 0; c < 2; ++c)
    for (int i = 0; i < 100; ++i) {
      std::string key = "p" + std::to_string(c) + "k" + std::to_string(i);
      ASSERT_EQ(Read("S", key.c_str(), path), std::to_string(i)) << key;
    }
  // Ample room: 200 names of 4 or 5 characters with their NULs need 2 * (10 * 5 + 90 * 6) = 1180
  // bytes.
  std::vector<char> keys(8192);
  DWORD n = Win::GetPrivateProfileStringA("S", nullptr, "", keys.data(), keys.size(), path.c_str());
  // The returned length takes in the NUL behind each name but not the closing one, so the NULs
  // count the keys. 200 means that none is missing and none was stored twice.
  EXPECT_EQ(std::count(keys.begin(), keys.begin() + n, '\0'), 200);
}

// A writer killed at any moment leaves the old file or the new one.
TEST_F(ProfileTest, KilledWriterLeavesOldOrNewFile) {
  std::string old = "[A]\r\n", changed;
  // Many lines make one write last long enough for a kill to land inside it.
  for (int i = 0; i < 20000; ++i) old += "key" + std::to_string(i) + "=some value of the key\r\n";
  changed = old;
  // The replaced text has 26 characters, "key0=" and the 21 of the value. The changed file is
  // therefore shorter than the old one, and a mixture of both matches neither.
  changed.replace(changed.find("key0=some value of the key"), 26, "key0=new");
  std::string host = tmp_ / "k.ini", path = Win::HostToWindows(host);
  KvxTest::WriteFile(host, old);
  // One undisturbed write is timed, so the kills below can be spread over its length on a machine
  // of any speed.
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(Win::WritePrivateProfileStringA("A", "key0", "new", path.c_str()));
  auto duration = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(KvxTest::ReadFile(host), changed);
  int sawOld = 0, sawNew = 0;
  for (int moment = 0; moment < 20; ++moment) {
    KvxTest::WriteFile(host, old);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child does nothing but this write, and _exit keeps it from cleaning up the parent's
    // directory.
    if (child == 0) _exit(Win::WritePrivateProfileStringA("A", "key0", "new", path.c_str()) ? 0 : 1);
    // The delays run from 0 to 19/15 of the measured time, so the first kills come before or early
    // in the write and the last ones after its usual end.
    std::this_thread::sleep_for(duration * moment / 15);
    kill(child, SIGKILL);
    // Waits until the child is really gone, since it could still change the file before the signal
    // takes effect. A child that has already finished is just collected.
    waitpid(child, nullptr, 0);
    std::string now = KvxTest::ReadFile(host);
    // Prints only the size, as the file is hundreds of kilobytes long.
    ASSERT_TRUE(now == old || now == changed) << "moment " << moment << ": " << now.size() << " bytes";
    (now == old ? sawOld : sawNew)++;
  }
  // No lock outlives a killed writer.
  EXPECT_TRUE(Win::WritePrivateProfileStringA("A", "key1", "x", path.c_str()));
  // How often each state was seen depends on timing, so the counts are recorded with the test's
  // results and not checked.
  RecordProperty("old", sawOld);
  RecordProperty("new", sawNew);
}
