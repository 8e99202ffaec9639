// Cabinet files (MSZIP): writing one from a list of files, listing one,
// renaming its entries in place of re-packing it, and extracting entries. Paths are Windows form over
// the drive map; results are Windows error codes, also set as the last error.
//
// A cabinet is written in folders of 1 to 4 MiB of file data each; the
// folders are compressed in parallel on min(cores, 16) threads and joined
// into one cabinet. Every cabinet is written under a temporary name beside
// the target and renamed over it at the end: a failed, refused or cancelled
// call leaves no new file and an existing target as it was.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/WinTypes.h"

namespace Win {

// The limits of the cabinet format that CreateCabinet enforces.
enum : uint64_t {
  CABINET_MAX_FILES = 65535,
  CABINET_MAX_BYTES = 0x80000000ull,  // 2 GiB of file data
  // A new folder after a 64th of the cabinet's file data, at least 1 MiB
  // and at most 4 MiB: a small cabinet still has folders for every core.
  CABINET_FOLDER_MIN_BYTES = 1u << 20,
  CABINET_FOLDER_MAX_BYTES = 4u << 20,
  CABINET_FOLDERS_WANTED = 64,
};

// One file to put into a cabinet: a Windows-form source path and the name the
// entry gets (at most 255 bytes, no NUL; names are kept as given).
struct CabinetSource {
  std::string source;
  std::string name;
};

// One entry of a cabinet, in the cabinet's order.
struct CabinetEntry {
  std::string name;
  uint64_t size = 0;
};

// Progress of CreateCabinet: bytes of file data compressed so far and in
// all. Called on the calling thread only, at least once at the start and once
// at the end. Returning false cancels the cabinet (ERROR_REQUEST_ABORTED).
using CabinetProgress = std::function<bool(uint64_t done, uint64_t total)>;

// Writes the cabinet `cabinetPath` holding the files of `files` in their
// order, each under its entry name. An empty list writes an empty cabinet.
// Errors: ERROR_FILE_TOO_LARGE (more than CABINET_MAX_FILES files, more than
// CABINET_MAX_BYTES of data, or one file of nearly 2 GiB, more than a folder
// can hold; nothing is read), ERROR_INVALID_PARAMETER (an empty or too long
// entry name), ERROR_ALREADY_EXISTS (two entries of one name),
// ERROR_REQUEST_ABORTED (cancelled), the errors of the drive map and file
// system for a source or the target (ERROR_FILE_NOT_FOUND for a missing
// source, ERROR_ACCESS_DENIED for a folder, ERROR_PATH_NOT_FOUND for a
// missing target folder).
KVX_EXPORT DWORD CreateCabinet(const std::string& cabinetPath, const std::vector<CabinetSource>& files,
                               const CabinetProgress& progress = {});

// The entries of a cabinet, in its order. Errors: ERROR_FILE_NOT_FOUND,
// ERROR_INVALID_DATA (not a cabinet, truncated or malformed), the errors of
// the drive map and file system.
KVX_EXPORT DWORD ListCabinet(const std::string& cabinetPath, std::vector<CabinetEntry>& entries);

// Renames entries of an existing cabinet: each entry whose name is a key of
// `renames` (compared exactly) gets the mapped name; others keep theirs. The
// compressed data is copied as it is; the cabinet is rewritten only when a
// name changes. Errors: those of ListCabinet, ERROR_INVALID_PARAMETER (an
// empty or too long new name), ERROR_ALREADY_EXISTS (two entries would have
// one name), the file system's.
KVX_EXPORT DWORD RenameCabinetEntries(const std::string& cabinetPath,
                                      const std::map<std::string, std::string>& renames);

// Extracts entries of a cabinet: each entry whose name is a key of `targets`
// (compared exactly; the first entry of a name that occurs twice) is written
// to the mapped Windows-form path, replacing a file there; other entries are
// skipped. Entry names never become paths. Each file is written under a
// temporary name beside its target and renamed over it at the end. Progress
// counts bytes of extracted data, on the calling thread, at least once at the
// start and once at the end; returning false cancels.
// Errors: those of ListCabinet, ERROR_FILE_NOT_FOUND (a key of `targets`
// names no entry; nothing is written), ERROR_INVALID_PARAMETER (two keys map
// to one file), ERROR_ACCESS_DENIED (a target is a folder), ERROR_INVALID_DATA
// (a data block cut short, failing its checksum, or that does not decompress
// to its size; an entry reaching past its folder's data), ERROR_NOT_SUPPORTED
// (a compression other than none or MSZIP, an entry continued from another
// cabinet), ERROR_REQUEST_ABORTED (cancelled), the file system's for a
// target. A failed call removes every file it wrote.
KVX_EXPORT DWORD ExtractCabinet(const std::string& cabinetPath, const std::map<std::string, std::string>& targets,
                                const CabinetProgress& progress = {});

}  // namespace Win
