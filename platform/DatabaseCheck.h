// The check of an installer database file (database, merge module, patch)
// before libmsi opens it: libmsi trusts what it reads and can crash on a
// damaged file, so MsiOpenDatabaseA refuses one that fails this check.
#pragma once

#include <string>

#include "platform/WinTypes.h"

namespace Win {

// Checks the compound file at the host path `hostPath`: its structure (see
// CompoundFile.h). ERROR_SUCCESS for a sound file; ERROR_INVALID_DATA with
// `problem` (when given) saying what is wrong; the file system's errors for
// a file that cannot be read.
KVX_EXPORT DWORD CheckDatabaseFile(const std::string& hostPath, std::string* problem = nullptr);

}  // namespace Win
