// Helpers of the installer-function tests: a scratch directory with its own
// drive map and registry, databases made through the layer, and msitools as
// the independent reader.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Files.h"
#include "platform/Msi.h"
#include "support/TestSupport.h"

namespace MsiTest {

class Scratch : public ::testing::Test {
 protected:
  // Both variables must be set before the reload in the body, which is what makes T: lead to this
  // test's own directory.
  Scratch() : drives_("KVX_DRIVES", "T=" + dir_.Path() + ":fixed"), registry_("KVX_REGISTRY", dir_ / "registry.reg") {
    Win::ReloadDriveMap();
  }
  ~Scratch() override { Win::ReloadDriveMap(); }

  // WinPath and HostPath give the same file under two names: the first for calls into the layer,
  // the second for host tools and direct file access.
  std::string WinPath(const std::string& name) const { return "T:\\" + name; }
  std::string HostPath(const std::string& name) const { return dir_ / name; }

  // dir_ stays first, because the initialisers of drives_ and registry_ read its path.
  KvxTest::TempDir dir_;
  KvxTest::ScopedEnv drives_;
  KvxTest::ScopedEnv registry_;
};

// Closes an installer handle at the end of the scope.
class Handle {
 public:
  // Takes ownership of h. The conversion is implicit, so the result of a call such as MakeRecord
  // can initialise a Handle directly.
  Handle(Win::MSIHANDLE h = 0) : h_(h) {}
  ~Handle() { Win::MsiCloseHandle(h_); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  // Lets a Handle serve as an out parameter. Use it on an empty one: the callee overwrites h_, and
  // a handle held before is not closed.
  Win::MSIHANDLE* operator&() { return &h_; }
  operator Win::MSIHANDLE() const { return h_; }
  // Passes ownership to the caller; h_ becomes 0 so that the destructor does not close the handle
  // given away.
  Win::MSIHANDLE Release() {
    Win::MSIHANDLE h = h_;
    h_ = 0;
    return h;
  }

 private:
  Win::MSIHANDLE h_;
};

// Returns the first nonzero code, from opening or from executing, and 0 when both succeed. The
// view is closed on return, so this suits statements whose rows are not wanted.
inline Win::UINT Exec(Win::MSIHANDLE db, const std::string& sql, Win::MSIHANDLE params = 0) {
  Handle view;
  Win::UINT r = Win::MsiDatabaseOpenViewA(db, sql.c_str(), &view);
  if (r) return r;
  return Win::MsiViewExecute(view, params);
}

// Asks for the length with a one-byte buffer, then reads into one of length + 1. A text of 7
// characters gives size 7, a buffer of 8, and a final resize to 7 that drops the terminator. An
// empty text already succeeds in the first call. Errors come back as text, so a failed comparison
// shows the code.
inline std::string GetString(Win::MSIHANDLE rec, Win::UINT field) {
  Win::DWORD size = 0;
  char empty[1] = "";
  Win::UINT r = Win::MsiRecordGetStringA(rec, field, empty, &size);
  if (r != Win::ERROR_MORE_DATA && r != Win::ERROR_SUCCESS) return "<error " + std::to_string(r) + ">";
  std::string text(size + 1, '\0');
  size += 1;
  r = Win::MsiRecordGetStringA(rec, field, text.data(), &size);
  if (r) return "<error " + std::to_string(r) + ">";
  text.resize(size);
  return text;
}

// Every row of a query, fields joined by '|', null fields as "~".
inline std::vector<std::string> Rows(Win::MSIHANDLE db, const std::string& sql) {
  std::vector<std::string> out;
  Handle view;
  // A failed query yields one marker row, which keeps it distinct from a query that finds nothing.
  if (Win::MsiDatabaseOpenViewA(db, sql.c_str(), &view) || Win::MsiViewExecute(view, 0)) {
    out.push_back("<query failed>");
    return out;
  }
  for (;;) {
    // Declared inside the loop so that each record is closed before the next fetch.
    Handle rec;
    if (Win::MsiViewFetch(view, &rec)) break;
    std::string row;
    Win::UINT n = Win::MsiRecordGetFieldCount(rec);
    // Record fields count from 1. A row of "a", null and 3 becomes "a|~|3".
    for (Win::UINT i = 1; i <= n; ++i) {
      if (i > 1) row += "|";
      row += Win::MsiRecordIsNull(rec, i) ? "~" : GetString(rec, i);
    }
    out.push_back(row);
  }
  return out;
}

// The bytes of field 1 of the first row of a query (a stream column), at
// most 64 KiB; "<none>" when there is no such row.
inline std::string FirstStream(Win::MSIHANDLE db, const std::string& sql) {
  Handle view, rec;
  if (Win::MsiDatabaseOpenViewA(db, sql.c_str(), &view) || Win::MsiViewExecute(view, 0) ||
      Win::MsiViewFetch(view, &rec))
    return "<none>";
  std::string bytes(65536, '\0');
  Win::DWORD size = static_cast<Win::DWORD>(bytes.size());
  if (Win::MsiRecordReadStream(rec, 1, bytes.data(), &size)) return "<unreadable>";
  bytes.resize(size);
  return bytes;
}

// The table as msiinfo exports it (an .idt text).
inline std::string Export(const std::string& hostDb, const std::string& table) {
  // msiinfo is a host program, so hostDb is a host path and not a T: one; neither argument may
  // contain a single quote.
  return KvxTest::RunCommand("msiinfo export '" + hostDb + "' '" + table + "'");
}

// Sizes its buffer in two calls as GetString does. The first argument 0 formats the record without
// an install session.
inline std::string FormatRecord(Win::MSIHANDLE rec) {
  Win::DWORD size = 0;
  char empty[1] = "";
  Win::UINT r = Win::MsiFormatRecordA(0, rec, empty, &size);
  if (r != Win::ERROR_MORE_DATA && r != Win::ERROR_SUCCESS) return "<error>";
  std::string text(size + 1, '\0');
  size += 1;
  if (Win::MsiFormatRecordA(0, rec, text.data(), &size)) return "<error>";
  text.resize(size);
  return text;
}

// A record of texts ("~" for a null field) and integers ("#12").
inline Win::MSIHANDLE MakeRecord(const std::vector<std::string>& fields) {
  // The caller owns the returned record. Fields marked "~" are skipped and keep the null state of
  // a new record; fields[0] goes to field 1. "#12" is stored as the integer 12, so a text that
  // starts with '#' cannot be expressed, and '#' must be followed by a number.
  Win::MSIHANDLE rec = Win::MsiCreateRecord(static_cast<Win::UINT>(fields.size()));
  for (size_t i = 0; i < fields.size(); ++i) {
    Win::UINT f = static_cast<Win::UINT>(i + 1);
    if (fields[i] == "~") continue;
    if (!fields[i].empty() && fields[i][0] == '#')
      Win::MsiRecordSetInteger(rec, f, std::stoi(fields[i].substr(1)));
    else
      Win::MsiRecordSetStringA(rec, f, fields[i].c_str());
  }
  return rec;
}

}  // namespace MsiTest
