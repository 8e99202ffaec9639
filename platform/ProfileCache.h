// The parsed ini files that were read last, so that reading a file key by key
// parses it once. An entry is keyed by the file's identity (device, inode) and
// checked against its size and times at every use; a file changed within the
// timestamps' resolution of its reading is compared by content until that
// time has passed, so an answer never comes from a changed file. Not for use
// outside platform/.
#pragma once

#include <memory>
#include <string>

#include "platform/ProfileText.h"

namespace Win {
// Not part of the library's interface (hidden).
namespace [[gnu::visibility("hidden")]] profile {

// Files above this size are refused (ERROR_FILE_TOO_LARGE).
constexpr size_t kMaxProfileSize = size_t{16} << 20;

// Reads a whole host file of at most kMaxProfileSize bytes. 0 or the Windows
// error: ERROR_FILE_NOT_FOUND / ERROR_PATH_NOT_FOUND when missing,
// ERROR_ACCESS_DENIED for a directory, ERROR_FILE_TOO_LARGE.
DWORD ReadProfileBytes(const std::string& hostPath, std::string& bytes);

// The parsed file (from the cache when it has not changed); null with the
// error of ReadProfileBytes.
std::shared_ptr<const ProfileText> LoadProfile(const std::string& hostPath, DWORD& error);

// Drops what is kept of a file (the writer calls it after replacing one).
void ForgetProfile(const std::string& hostPath);

}  // namespace gnu::visibility("hidden")]]profile
}  // namespace Win
