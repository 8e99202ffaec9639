// The columns of one table of an installer database, and primary-key values
// that no row of the table holds yet.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>

#include "msidb/MsiObjects.h"

class MsiTableInformation : public IMsiObject {
 public:
  // Reads the table's columns; MsiInstallerError 1628 when the database has
  // no such table. The object keeps no reference to the database.
  MsiTableInformation(MsiSmartPtr<MsiDatabase> database, const char* table);

  // A value for the key column that no row holds: base itself, else base
  // followed by the next number of this object ("2" first). An empty base
  // gives a GUID key. The text is the object's, valid until the next call.
  const char* MakeUniqueKey(MsiSmartPtr<MsiDatabase> database, const char* column, const char* base);
  // A new GUID without braces, each "-" replaced by "_".
  static void MakeGuidKey(OmegaString& out);

  Win::MSIHANDLE GetHandle() const override { return 0; }
  OmegaString& Describe(OmegaString& out) const override;

  uint32_t GetColumnCount() const { return columnCount_; }
  const OmegaString& GetTableName() const { return tableName_; }
  // The 1-based index of a column, 0 when the table has none of that name.
  uint32_t GetColumnIndex(const char* name) const;
  // Name and installer type (for example "s72") of column i; empty when none.
  OmegaString GetColumnName(uint32_t index) const;
  OmegaString GetColumnType(uint32_t index) const;
  uint32_t GetKeySuffix() const { return keySuffix_; }

 private:
  struct ByteOrder {
    bool operator()(const OmegaString& a, const OmegaString& b) const { return std::strcmp(a.CStr(), b.CStr()) < 0; }
  };
  uint32_t columnCount_ = 0;
  OmegaString tableName_;
  OmegaString lastKey_;
  std::map<OmegaString, uint32_t, ByteOrder> indexByName_;
  std::map<uint32_t, OmegaString> nameByIndex_;
  std::map<uint32_t, OmegaString> typeByIndex_;
  uint32_t keySuffix_ = 1;
};

// A new GUID in upper case within braces: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
void FormatNewGuid(OmegaString& out);
