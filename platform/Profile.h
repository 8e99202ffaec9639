// Private-profile (ini) files: the Windows functions that read and write
// sections and keys, over Windows-form paths of the drive map.
//
// File names: a host path (starting with '/') is taken in its Windows form; a
// relative path is taken against the current directory; a bare file name is
// refused (ERROR_INVALID_PARAMETER), there being no Windows directory here.
//
// Reading: section and key names ignore case and the blanks around them; the
// first section and the first key of a name win; values lose the blanks
// around them and one pair of matching quotes ('...' or "..."). Lines whose
// name starts with ';' are comments: they are left out of every list. A file
// that is missing or cannot be read gives the default with the last error set
// (ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_ACCESS_DENIED for a
// directory, ERROR_FILE_TOO_LARGE above 16 MiB); otherwise the last error is
// ERROR_SUCCESS. A file with a UTF-16LE or UTF-8 byte-order mark is read as
// Unicode and its texts handed out in the ANSI code page; any other file is
// ANSI. Recently read files are kept parsed, so reading a file key by key
// parses it once; an answer never comes from a file that has changed since.
//
// Writing: each call takes a lock on the file's folder, re-reads the file,
// applies the change, writes a temporary file beside it and renames it over
// the old one, so a failure or a crash leaves the old file. A key is replaced
// on its own line, a new key goes after the last line of its section and a new
// section at the end of the file; every other line is kept byte for byte, and
// lines end in CR LF. A Unicode file stays Unicode (in its form); a new file
// is ANSI. Leading blanks of the section, key and value are dropped. Texts
// that would add lines or sections are refused with ERROR_INVALID_PARAMETER
// and the file is left as it was: CR or LF anywhere, '=' in a key or at the
// start of an entry, a key starting with '[', ']' in a section name. A missing
// folder gives ERROR_PATH_NOT_FOUND. Deleting from a file that does not exist
// succeeds without creating it.
//
// Threads: every function may be called from any thread; writers in several
// threads or processes are serialized by the lock.
#pragma once

#include "platform/WinTypes.h"

namespace Win {

// The value of a key, cut to size - 1 characters (the result is then
// size - 1); the default, its trailing spaces cut, when the file, section or
// key is missing (a null default is ""). With key null: the section's key
// names, and with section null the file's section names, each ended by a NUL
// and the list by a second NUL; a list cut to fit ends in two NULs and gives
// size - 2; a missing section gives the default. The result never counts the
// final NUL. Size 0 or a null buffer gives 0 and touches nothing.
KVX_EXPORT DWORD GetPrivateProfileStringA(const char* section, const char* key, const char* defaultValue,
                                          char* returned, DWORD size, const char* fileName);
// The leading number of a key's value: blanks, an optional sign, then decimal
// digits, or hexadecimal after "0x" (octal after "0o", binary after "0b"),
// wrapping at 32 bits. A missing or empty value gives the default.
KVX_EXPORT UINT GetPrivateProfileIntA(const char* section, const char* key, int defaultValue, const char* fileName);
// Every entry of a section as "key=value" (a line without '=' as it is),
// NUL-separated with a second NUL at the end; a cut list gives size - 2 and
// the last error ERROR_INSUFFICIENT_BUFFER.
KVX_EXPORT DWORD GetPrivateProfileSectionA(const char* section, char* returned, DWORD size, const char* fileName);
// The section names, as GetPrivateProfileStringA with section null.
KVX_EXPORT DWORD GetPrivateProfileSectionNamesA(char* returned, DWORD size, const char* fileName);
// Sets a key; a null value deletes the key, a null key the whole section.
// All three null: FALSE (there is no cache to flush).
KVX_EXPORT BOOL WritePrivateProfileStringA(const char* section, const char* key, const char* value,
                                           const char* fileName);
// Replaces the entries of a section (created when missing) with the
// NUL-separated "key=value" entries of `entries` (ended by an empty one);
// entries without '=' are dropped. A null `entries` deletes the section.
KVX_EXPORT BOOL WritePrivateProfileSectionA(const char* section, const char* entries, const char* fileName);

}  // namespace Win
