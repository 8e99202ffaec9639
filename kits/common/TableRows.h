// One table of an installer database read whole: its column names and
// types, its key columns and its rows, stream data included; and the writes
// that create such a table, add rows to one and take them out again. Table
// and column names enter query texts only when they are identifiers, in
// backquotes; values are always bound.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "msidb/MsiObjects.h"

namespace Kits {

struct TableField {
  enum Kind : uint8_t { Null, Integer, Text, Stream };
  Kind kind = Null;
  int number = 0;
  std::string text;  // a text, or the bytes of a stream
  bool operator==(const TableField& other) const {
    return kind == other.kind && number == other.number && text == other.text;
  }
};
using TableRow = std::vector<TableField>;

struct TableRows {
  std::string name;
  std::vector<std::string> columns;
  std::vector<std::string> types;  // the installer's column types: "s72", "I2", "L0", "V0"
  std::vector<size_t> keys;        // indexes of the primary-key columns
  std::vector<TableRow> rows;
  // The index of a column, or columns.size() when there is none.
  size_t Column(const std::string& column) const;
};

// Reads the table `name` of db, its rows too when withRows. A table or
// column name that is no identifier fails with badNameCode.
TableRows ReadTableRows(MsiDatabase& db, const std::string& name, bool withRows, uint32_t badNameCode);
// The whole data of a stream field of a fetched row.
std::string ReadStreamField(MsiRecord& row, uint32_t field);

// A text of the row's key fields, equal exactly for equal keys.
std::string KeyText(const TableRows& table, const TableRow& row);
// Column types that describe the same column ("l" is a localizable "s").
bool SameColumnType(const std::string& a, const std::string& b);

// CREATE TABLE with the columns, types and keys of schema (its rows are not
// written).
void CreateTable(MsiDatabase& db, const TableRows& schema);
// Inserts rows into the table of schema's name and columns. Stream data goes
// in through files tempBase + a number, added to temp: the installer reads
// them up to the commit, so the caller removes them after it.
void InsertRows(MsiDatabase& db, const TableRows& schema, const std::vector<const TableRow*>& rows,
                const std::string& tempBase, std::vector<std::string>& temp);
// Puts table names in the order in which tables of many new rows are best
// written. The installer checks a new row's key against every row of its
// table unless one of the key's texts is new to the database; so a table
// goes before the tables whose other columns name its keys (Directory,
// FeatureComponents, File, Registry before Component). Other tables keep
// their order, after these.
void OrderForInsert(std::vector<std::string>& tables);
// Deletes the row of the row's key, and the streams the installer keeps for it.
void DeleteRow(MsiDatabase& db, const TableRows& schema, const TableRow& row);

}  // namespace Kits
