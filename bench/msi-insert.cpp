// Inserting rows into an installer database: 100,000 rows through MsiView
// and a commit, against msibuild importing the same rows from a table file.
// Each side runs a few rounds, alternating; the best round of each counts.
// Also the bulk path (MsiDatabaseWriteRows) at 5,000 and 50,000 rows, whose
// rows per second should be the same at both sizes.
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "BenchSupport.h"
#include "msidb/InstallerError.h"
#include "msidb/MsiObjects.h"
#include "platform/Files.h"

namespace {

using Bench::Seconds;

// Times three ways of filling the same three-column table: record by record through a view, by
// msibuild from a table file, and in one bulk call. Key and Value generate the rows for each way,
// so main can export the view's database and msibuild's and demand equal text. The timings are
// printed after that comparison has passed. The bulk databases are timed but not compared.
constexpr int kRows = 100000;
constexpr int kRounds = 3;

// Keys are unique, as the primary key needs, and the zero padding makes text order equal number
// order: 42 gives Component000042.
std::string Key(int i) {
  char k[32];
  std::snprintf(k, sizeof k, "Component%06d", i);
  return k;
}

// Values repeat every 977 rows, so rows 3 and 980 share file3.dll and the table holds at most 977
// different values.
std::string Value(int i) { return "[INSTALLDIR]bin\\file" + std::to_string(i % 977) + ".dll"; }

// Deleting the old file is not timed; creating the database and the table is, as msibuild has to
// create its database too.
double Ours(const std::string& hostPath) {
  std::filesystem::remove(hostPath);
  auto start = std::chrono::steady_clock::now();
  MsiSmartPtr<MsiDatabase> db = MsiDatabase::Open(Win::HostToWindows(hostPath).c_str(), Win::MSIDBOPEN_CREATE);
  db->OpenView("CREATE TABLE `Bench` (`Key` CHAR(72) NOT NULL, `Value` CHAR(0), `Number` LONG PRIMARY KEY `Key`)")
      ->Execute();
  // The column order here fixes the record's field numbers below, which count from 1.
  MsiSmartPtr<MsiView> view = db->OpenView("SELECT `Key`, `Value`, `Number` FROM `Bench`");
  view->Execute();
  for (int i = 0; i < kRows; ++i) {
    // A new record for each row makes its allocation part of the measured cost.
    MsiSmartPtr<MsiRecord> rec = MsiRecord::Create(3);
    rec->SetString(1, Key(i).c_str());
    rec->SetString(2, Value(i).c_str());
    rec->SetInteger(3, i);
    view->Modify(Win::MSIMODIFY_INSERT, *rec);
  }
  // Without the commit the rows would not be in the file that Export reads later.
  db->Commit();
  return Seconds(start);
}

// The time includes starting the shell and the tool. The status is looked at after the clock is
// read.
double Msibuild(const std::string& hostPath, const std::string& idt) {
  std::filesystem::remove(hostPath);
  std::string command = "msibuild '" + hostPath + "' -i '" + idt + "'";
  auto start = std::chrono::steady_clock::now();
  int status = std::system(command.c_str());
  double t = Seconds(start);
  if (status != 0) {
    std::fprintf(stderr, "msibuild failed (%d)\n", status);
    std::exit(1);
  }
  return t;
}

// The best of a few rounds of MsiDatabaseWriteRows adding `rows` rows to an
// empty table (the commit of the call included).
double Bulk(const std::string& hostPath, int rows) {
  Win::MsiBulkTable table{"Bench", false, {}};
  // The rows are built once, ahead of the rounds, so generating them is not timed, unlike in Ours.
  for (int i = 0; i < rows; ++i) table.rows.push_back({Key(i), Value(i), i});
  double best = 1e9;
  for (int round = 0; round < kRounds; ++round) {
    std::filesystem::remove(hostPath);
    MsiSmartPtr<MsiDatabase> db = MsiDatabase::Open(Win::HostToWindows(hostPath).c_str(), Win::MSIDBOPEN_CREATE);
    db->OpenView("CREATE TABLE `Bench` (`Key` CHAR(72) NOT NULL, `Value` CHAR(0), `Number` LONG PRIMARY KEY `Key`)")
        ->Execute();
    // Committing the empty table first leaves just the bulk call for the clock.
    db->Commit();
    auto start = std::chrono::steady_clock::now();
    if (Win::UINT e = Win::MsiDatabaseWriteRows(db->GetHandle(), {table})) {
      std::fprintf(stderr, "MsiDatabaseWriteRows failed (%u)\n", e);
      std::exit(1);
    }
    best = std::min(best, Seconds(start));
  }
  return best;
}

// Reads the tool's output in blocks until a read returns nothing, so the table's size does not
// matter.
std::string Export(const std::string& hostPath) {
  std::string out;
  FILE* p = popen(("msiinfo export '" + hostPath + "' Bench").c_str(), "r");
  char buf[65536];
  size_t n;
  while (p && (n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  if (p) pclose(p);
  return out;
}

}  // namespace

int main() {
  std::string dir = (std::filesystem::temp_directory_path() / "kvx-bench-msi-insert-XXXXXX").string();
  if (!mkdtemp(dir.data())) return 1;
  std::string idt = dir + "/Bench.idt";
  {
    // The enclosing block closes the stream, so the table file is complete before msibuild reads
    // it.
    std::ofstream out(idt, std::ios::binary);
    // The types match the CREATE TABLE statements: s72 is a required key of 72 characters, S0 a
    // nullable text without a limit, I4 a nullable four-byte number.
    out << "Key\tValue\tNumber\r\ns72\tS0\tI4\r\nBench\tKey\r\n";
    for (int i = 0; i < kRows; ++i) out << Key(i) << '\t' << Value(i) << '\t' << i << "\r\n";
  }
  double best = 1e9, bestTool = 1e9, bulkSmall = 0, bulkLarge = 0;
  try {
    // Both calls can share one path, since Bulk deletes the file at the start of each round.
    bulkSmall = Bulk(dir + "/bulk.msi", kRows / 20);
    bulkLarge = Bulk(dir + "/bulk.msi", kRows / 2);
    for (int round = 0; round < kRounds; ++round) {
      best = std::min(best, Ours(dir + "/ours.msi"));
      bestTool = std::min(bestTool, Msibuild(dir + "/tool.msi", idt));
    }
  } catch (const InstallerError& e) {
    OmegaString text;
    e.Format(text);
    std::fprintf(stderr, "installer error: %s\n", text.CStr());
    return 1;
  }
  // Compares what the last round left, as each round deletes its predecessor's file. It has to run
  // before the directory is removed.
  bool same = Export(dir + "/ours.msi") == Export(dir + "/tool.msi");
  std::filesystem::remove_all(dir);
  if (!same) {
    std::fprintf(stderr, "the two databases differ\n");
    return 1;
  }
  std::printf("rows: %d, best of %d rounds\n", kRows, kRounds);
  std::printf("MsiView inserts + commit: %.3f s (%.0f rows/s)\n", best, kRows / best);
  std::printf("msibuild -i:              %.3f s (%.0f rows/s)\n", bestTool, kRows / bestTool);
  // Evaluated left to right: 100,000 / 20 is exactly 5,000 in integers, then the division by
  // seconds is done in double.
  std::printf("MsiDatabaseWriteRows, %d rows: %.3f s (%.0f rows/s)\n", kRows / 20, bulkSmall, kRows / 20 / bulkSmall);
  std::printf("MsiDatabaseWriteRows, %d rows: %.3f s (%.0f rows/s)\n", kRows / 2, bulkLarge, kRows / 2 / bulkLarge);
  // Above 1 the view path is faster: 3 s for msibuild against 1.5 s gives 2.00.
  std::printf("ratio: %.2f\n", bestTool / best);
  return 0;
}
