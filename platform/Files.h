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
// is turned into its Windows form; anything else is returned as it is. A host
// path that is valid UTF-8 is the host's own name; any other is text in the
// ANSI code page.
std::string ArgumentPath(const char* path);
// Whether the text can be one file or folder name: not empty, no separator,
// ':' or other character Windows refuses in names, not "." or "..", no
// trailing dot or blank, not a device name.
bool IsValidComponentName(const std::string& name);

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
  FILE_ATTRIBUTE_REPARSE_POINT = 0x400,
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
// target once written and flushed, so that a failure (ERROR_DISK_FULL on a
// full disk) leaves the old file as it was. A new file is created with 0666
// through the umask; a replaced file keeps its mode.
bool WriteWholeFileAtomic(const std::string& windowsPath, const std::string& data);

// Searches -------------------------------------------------------------

struct WIN32_FIND_DATAA {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  char cFileName[260];
  char cAlternateFileName[14];
};

// The entries of one directory whose names match the last component of the
// pattern, with Windows' wildcard rules: '*' any run, '?' one character (none
// before a '.' or at the end), "*.*" everything, a '*' before a '.' stops at
// the last '.' of the name, a '.' before a wildcard or at the end also
// matches the end of a name; case is ignored. "." and ".." are listed first
// (except in a root), the rest in case-folded order. A symbolic link carries
// FILE_ATTRIBUTE_REPARSE_POINT and the attributes of what it points at.
// Failures: ERROR_FILE_NOT_FOUND (no match), ERROR_PATH_NOT_FOUND (no such
// directory) or the drive map's errors.
HANDLE FindFirstFileA(const char* pattern, WIN32_FIND_DATAA* data);
// ERROR_NO_MORE_FILES after the last match.
BOOL FindNextFileA(HANDLE search, WIN32_FIND_DATAA* data);
BOOL FindClose(HANDLE search);

// Does a name (of the ANSI code page) match a pattern by the rules above.
bool MatchesFilePattern(const char* name, const char* pattern);

// Directories, drives ---------------------------------------------------

// ERROR_ALREADY_EXISTS when the name is taken (by a file or a directory).
BOOL CreateDirectoryA(const char* path, SECURITY_ATTRIBUTES* security);
// Only an empty directory; a symbolic link to a directory is removed as a link.
BOOL RemoveDirectoryA(const char* path);

// The drive type of a root ("C:", "C:\", "\\server\share\"): the mapped
// type, also when the root's host directory is missing; DRIVE_NO_ROOT_DIR
// for anything else. A null root is the current directory's.
UINT GetDriveTypeA(const char* root);

// The current directory in Windows form. Returns the length written, or,
// when size is too small, the size needed with the terminator; 0 with the
// last error set on failure.
DWORD GetCurrentDirectoryA(DWORD size, char* buffer);
BOOL SetCurrentDirectoryA(const char* path);
// The full Windows form of a path: relative ones are taken against the
// current directory, '/' becomes '\', "." and ".." are resolved (never above
// the root). Text only: the file need not exist. Returns as
// GetCurrentDirectoryA; filePart, when given, points at the last component.
DWORD GetFullPathNameA(const char* path, DWORD size, char* buffer, char** filePart);

enum : DWORD {
  MOVEFILE_REPLACE_EXISTING = 0x1,
  MOVEFILE_COPY_ALLOWED = 0x2,
  MOVEFILE_WRITE_THROUGH = 0x8,
};
// Renames a file or directory. Across file systems a file is copied and then
// removed when MOVEFILE_COPY_ALLOWED is given; a directory is not
// (ERROR_NOT_SAME_DEVICE). A null target deletes the file.
BOOL MoveFileExA(const char* existing, const char* target, DWORD flags);

// Copying ---------------------------------------------------------------

union LARGE_INTEGER {
  struct {
    DWORD LowPart;
    LONG HighPart;
  };
  LONGLONG QuadPart;
};

enum : DWORD {
  PROGRESS_CONTINUE = 0,
  PROGRESS_CANCEL = 1,
  PROGRESS_STOP = 2,
  PROGRESS_QUIET = 3,
  CALLBACK_CHUNK_FINISHED = 0,
  CALLBACK_STREAM_SWITCH = 1,
  COPY_FILE_FAIL_IF_EXISTS = 0x1,
  // Ours: the copy is writable even when the source is read-only.
  KVX_COPY_FILE_WRITABLE = 0x40000000,
};

// Called once when the copy starts (CALLBACK_STREAM_SWITCH, nothing
// transferred yet) and after every chunk. The two handles are null here.
typedef DWORD (*LPPROGRESS_ROUTINE)(LARGE_INTEGER totalFileSize, LARGE_INTEGER totalBytesTransferred,
                                    LARGE_INTEGER streamSize, LARGE_INTEGER streamBytesTransferred, DWORD streamNumber,
                                    DWORD callbackReason, HANDLE sourceFile, HANDLE destinationFile, void* data);

BOOL CopyFileA(const char* existing, const char* target, BOOL failIfExists);

// Shell file operations: only FO_DELETE. Each name of the list (ended by an
// empty name) is removed with all it holds; a last component with wildcards
// names the matching entries of its directory ("." and ".." excepted).
// Symbolic links are removed as links, never followed (a pattern's directory
// that is a link is removed as the link), and a tree is not left for another
// file system. A root (a mapped root's directory or the
// host's "/") is neither removed nor emptied. Returns 0 or a Windows error.
enum : UINT { FO_MOVE = 1, FO_COPY = 2, FO_DELETE = 3, FO_RENAME = 4 };
enum : WORD {
  FOF_SILENT = 0x4,
  FOF_NOCONFIRMATION = 0x10,
  FOF_ALLOWUNDO = 0x40,
  FOF_NOERRORUI = 0x400,
};
struct SHFILEOPSTRUCTA {
  void* hwnd;
  UINT wFunc;
  const char* pFrom;
  const char* pTo;
  WORD fFlags;
  BOOL fAnyOperationsAborted;
  void* hNameMappings;
  const char* lpszProgressTitle;
};
int SHFileOperationA(SHFILEOPSTRUCTA* operation);

}  // namespace Win

// Bound at run time by name (kernel32).
extern "C" {
// CopyFileEx: the target is written as a temporary file beside it and renamed
// over it at the end, so a failed or cancelled copy leaves an existing target
// as it was. Last-write time and permissions follow the source. Failures:
// ERROR_REQUEST_ABORTED (cancelled by the flag or the progress routine),
// ERROR_SHARING_VIOLATION (source and target are the same file, whatever the
// case of the names), ERROR_ACCESS_DENIED (a directory, or a read-only
// target), ERROR_FILE_EXISTS (COPY_FILE_FAIL_IF_EXISTS), the errors of the
// drive map and of the file system. KVX_COPY_FILE_WRITABLE adds the owner's
// write permission to the copy.
KVX_EXPORT Win::BOOL CopyFileExA(const char* existing, const char* target, Win::LPPROGRESS_ROUTINE progress, void* data,
                                 Win::BOOL* cancel, Win::DWORD flags);
}
