// Windows-form paths over the drive map, and the file calls of the layer.
// Roots are "X:" drives or "\\server\share" shares, each mapped to a host
// directory with a drive type. Default: Z: is "/". KVX_DRIVES adds roots:
//   C=/srv/kvx/c:fixed;D=/media/cd:cdrom;\\srv\share=/mnt/s:remote
#pragma once

#include <string>

#include "platform/WinTypes.h"

namespace Win {

enum : UINT {
  DRIVE_UNKNOWN = 0,
  DRIVE_NO_ROOT_DIR = 1,
  DRIVE_REMOVABLE = 2,
  DRIVE_FIXED = 3,
  DRIVE_REMOTE = 4,
  DRIVE_CDROM = 5,
  DRIVE_RAMDISK = 6,
};

// Drive map ---------------------------------------------------------------

// Re-reads KVX_DRIVES (tests change it between cases).
void ReloadDriveMap();
// The host path of a Windows-form absolute path, resolving each component
// without regard to case (exact name first). Components that do not exist
// are kept as given. False with the last error set when the root is not
// mapped (ERROR_PATH_NOT_FOUND), the root's host directory is missing
// (ERROR_NOT_READY for removable and cdrom drives, ERROR_BAD_NETPATH for
// shares, else ERROR_PATH_NOT_FOUND), or the path is refused (device names,
// "\\?\", climbing above the root: ERROR_INVALID_NAME).
bool MapToHost(const std::string& windowsPath, std::string& hostPath);
// The Windows form of a host path: below a mapped root's directory it names
// that root (the longest match), else Z:. "/home/u/b" is "Z:\home\u\b".
std::string HostToWindows(const std::string& hostPath);
// A path argument of an export: one that starts with '/' is a host path and
// is turned into its Windows form; anything else is returned as it is.
std::string ArgumentPath(const char* path);

// Files ---------------------------------------------------------------

enum : DWORD {
  GENERIC_READ = 0x80000000,
  GENERIC_WRITE = 0x40000000,
  FILE_APPEND_DATA = 0x00000004,
  FILE_SHARE_READ = 0x1,
  FILE_SHARE_WRITE = 0x2,
  FILE_SHARE_DELETE = 0x4,
  CREATE_NEW = 1,
  CREATE_ALWAYS = 2,
  OPEN_EXISTING = 3,
  OPEN_ALWAYS = 4,
  TRUNCATE_EXISTING = 5,
  FILE_ATTRIBUTE_READONLY = 0x1,
  FILE_ATTRIBUTE_HIDDEN = 0x2,
  FILE_ATTRIBUTE_SYSTEM = 0x4,
  FILE_ATTRIBUTE_DIRECTORY = 0x10,
  FILE_ATTRIBUTE_ARCHIVE = 0x20,
  FILE_ATTRIBUTE_NORMAL = 0x80,
  INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF,
  FILE_BEGIN = 0,
  FILE_CURRENT = 1,
  FILE_END = 2,
  INVALID_SET_FILE_POINTER = 0xFFFFFFFF,
};

struct SECURITY_ATTRIBUTES {
  DWORD nLength;
  void* lpSecurityDescriptor;
  BOOL bInheritHandle;
};

HANDLE CreateFileA(const char* path, DWORD access, DWORD share, SECURITY_ATTRIBUTES* security, DWORD disposition,
                   DWORD flags, HANDLE templateFile);
BOOL WriteFile(HANDLE file, const void* data, DWORD size, DWORD* written, void* overlapped);
BOOL ReadFile(HANDLE file, void* data, DWORD size, DWORD* read, void* overlapped);
DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distanceHigh, DWORD method);
BOOL GetFileSizeEx(HANDLE file, LONGLONG* size);
BOOL FlushFileBuffers(HANDLE file);

DWORD GetFileAttributesA(const char* path);
BOOL SetFileAttributesA(const char* path, DWORD attributes);
BOOL DeleteFileA(const char* path);

// Reads or writes a whole file (helpers of the layer; false with last error).
bool ReadWholeFile(const std::string& windowsPath, std::string& data);
// Writes through a temporary file beside the target and renames it over the
// target, so that a failure leaves the old file as it was.
bool WriteWholeFileAtomic(const std::string& windowsPath, const std::string& data);

// The current directory in Windows form. Returns the length written, or,
// when size is too small, the size needed with the terminator; 0 with the
// last error set on failure.
DWORD GetCurrentDirectoryA(DWORD size, char* buffer);

}  // namespace Win
