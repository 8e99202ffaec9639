// The check of an installer database file (database, merge module, patch)
// before libmsi opens it: libmsi trusts what it reads and can crash on a
// damaged file, so MsiOpenDatabaseA refuses one that fails this check.
#pragma once

#include <string>

#include "platform/WinTypes.h"

namespace Win {

// Checks the file at the host path `hostPath`: its compound-file structure
// (see CompoundFile.h), then what libmsi trusts: the summary information's
// first property set (inside the stream, each value inside the set, texts of
// at least their terminator, known types), and when it holds tables, the
// string pool against the string data (its lengths, as libmsi reads them,
// sum to the data's size), the names in the table and column catalogs
// (strings that are there, without a zero byte), each table's column
// numbers (1 to n, each once) and each table stream's length (whole rows).
// Reads the pool,
// the data and the catalogs; linear in the file's size. ERROR_SUCCESS for a
// sound file; ERROR_INVALID_DATA with `problem` (when given) saying what is
// wrong; the file system's errors for a file that cannot be read.
KVX_EXPORT DWORD CheckDatabaseFile(const std::string& hostPath, std::string* problem = nullptr);

}  // namespace Win
