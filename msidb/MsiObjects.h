// Installer databases, views and records as reference-counted objects over
// the installer's handles. An object closes its handle with its last
// reference; a record keeps the view it came from alive, a view its
// database, so references may be dropped in any order. Every failing
// installer call throws MsiInstallerError with the installer's code.
//
// Queries: OpenView formats its text printf-style, for the table and column
// names the code itself chooses. Values (keys, names, conditions, anything
// from outside) never go into the text: write `?` and pass them to
// OpenBoundView or MsiView::Execute, which bind them as parameters.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "msidb/OmegaString.h"
#include "msidb/RefCount.h"
#include "platform/Msi.h"

class MsiDatabase;
class MsiView;
class MsiRecord;

class IMsiObject : public RefCount {
 public:
  ~IMsiObject() override = default;
  virtual Win::MSIHANDLE GetHandle() const = 0;
  // A one-line diagnostic text.
  virtual OmegaString& Describe(OmegaString& out) const = 0;
};

// One value bound to a `?` of a query: a text (null: a null field) or an
// integer. It refers to the caller's text, which must outlive the call.
class MsiValue {
 public:
  MsiValue(const char* text) : text_(text) {}
  MsiValue(const OmegaString& text) : text_(text.CStr()) {}
  MsiValue(const std::string& text) : text_(text.c_str()) {}
  MsiValue(int number) : number_(number), isNumber_(true) {}
  void Put(MsiRecord& record, uint32_t field) const;

 private:
  const char* text_ = nullptr;
  int number_ = 0;
  bool isNumber_ = false;
};

class MsiDatabase : public IMsiObject {
 public:
  // MsiOpenDatabaseA with a persist mode (Win::MSIDBOPEN_*; the engine
  // uses 1, transacted changes).
  static MsiSmartPtr<MsiDatabase> Open(const char* path, uintptr_t persistMode);
  // Wraps a handle opened elsewhere; with closeHandleOnDestroy false the
  // handle stays open when the object goes.
  static MsiSmartPtr<MsiDatabase> Attach(Win::MSIHANDLE handle, bool closeHandleOnDestroy);
  ~MsiDatabase() override;

  MsiSmartPtr<MsiView> OpenView(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Opens the query and executes it with the values bound to its `?`s.
  MsiSmartPtr<MsiView> OpenBoundView(std::initializer_list<MsiValue> values, const char* format, ...)
      __attribute__((format(printf, 3, 4)));
  bool TableExists(const char* table);
  // The names of the table's primary-key columns, in key order.
  MsiSmartPtr<MsiRecord> GetPrimaryKeys(const char* table);
  void Commit();
  // Commits, then writes many rows into the file at once
  // (Win::MsiDatabaseWriteRows).
  void WriteRows(const std::vector<Win::MsiBulkTable>& tables);
  // Imports one table file (the installer's text format) from its folder; a
  // name without a folder is taken from the current directory.
  void Import(const char* file);

  Win::MSIHANDLE GetHandle() const override { return handle_; }
  OmegaString& Describe(OmegaString& out) const override;
  const OmegaString& GetPath() const { return path_; }

 private:
  MsiDatabase() = default;
  Win::MSIHANDLE handle_ = 0;
  OmegaString path_;
  bool closeHandleOnDestroy_ = true;
};

class MsiView : public IMsiObject {
 public:
  static MsiSmartPtr<MsiView> Open(const MsiSmartPtr<MsiDatabase>& database, const char* query);
  ~MsiView() override;

  void Execute(MsiRecord* parameters = nullptr);
  void Execute(std::initializer_list<MsiValue> values);
  // The next record, or an empty pointer after the last.
  MsiSmartPtr<MsiRecord> Fetch();
  // MsiViewModify with the installer's mode. With tolerateUpdateFailure, a
  // failure whose error record says 2259 (a table update failed) is ignored.
  void Modify(int mode, MsiRecord& record, bool tolerateUpdateFailure = false);
  MsiSmartPtr<MsiRecord> GetColumnNames();
  MsiSmartPtr<MsiRecord> GetColumnTypes();

  Win::MSIHANDLE GetHandle() const override { return handle_; }
  OmegaString& Describe(OmegaString& out) const override;
  const OmegaString& GetQuery() const { return query_; }
  uint32_t GetFetchCount() const { return fetchCount_; }
  const MsiSmartPtr<MsiDatabase>& GetDatabase() const { return database_; }

 private:
  MsiView() = default;
  MsiSmartPtr<MsiRecord> ColumnInfo(Win::MSICOLINFO which);
  Win::MSIHANDLE handle_ = 0;
  MsiSmartPtr<MsiDatabase> database_;
  OmegaString query_;
  uint32_t fetchCount_ = 0;
};

class MsiRecord : public IMsiObject {
 public:
  enum RecordKind : uint32_t { Created = 0, Fetched = 1, ColumnInfo = 2, LastError = 3 };

  static MsiSmartPtr<MsiRecord> Create(uint32_t fieldCount);
  // The installer's last-error record of this thread (handle 0 when it
  // keeps none); the installer hands it out once.
  static MsiSmartPtr<MsiRecord> GetLastErrorRecord();
  // A last-error record without a record (for errors of the layer's own).
  static MsiSmartPtr<MsiRecord> NoErrorRecord();
  ~MsiRecord() override;

  OmegaString GetString(uint32_t field) const;
  OmegaString GetStringCopy(uint32_t field) const { return GetString(field); }
  // NULL is written as the empty text.
  void SetString(uint32_t field, const char* text);
  // Unchecked: a null field gives 0x80000000.
  int GetInteger(uint32_t field) const;
  // A null field throws MsiInstallerError 87.
  int GetIntegerChecked(uint32_t field) const;
  void SetInteger(uint32_t field, int value);
  uint32_t GetFieldCount() const;
  RecordKind GetKind() const { return kind_; }
  const MsiSmartPtr<MsiView>& GetView() const { return view_; }

  Win::MSIHANDLE GetHandle() const override { return handle_; }
  OmegaString& Describe(OmegaString& out) const override;

 private:
  friend class MsiView;
  friend class MsiDatabase;
  MsiRecord(Win::MSIHANDLE handle, RecordKind kind, const MsiSmartPtr<MsiView>& view);
  Win::MSIHANDLE handle_ = 0;
  MsiSmartPtr<MsiView> view_;
  RecordKind kind_ = Created;
};
