// The toolbox's file-system functions: directory searches, existence tests,
// sizes with a limit, copying with progress and abort, creating and removing
// directories, and small operations on path and name texts.
#pragma once

#include <cstdint>

#include "platform/Files.h"
#include "toolbox/StrictPath.h"

namespace VornToolbox {

// The matches of one pattern in one directory. Directories whose names begin
// with '.' ("." and ".." among them) are never reported.
class FileSearch {
 public:
  enum : uint32_t {
    FilesOnly = 1,       // directories are skipped
    ReportFailures = 2,  // a failed start raises the Windows error
  };
  explicit FileSearch(const char* pathSpec);
  FileSearch(const char* directory, const char* pattern);
  ~FileSearch();
  FileSearch(const FileSearch&) = delete;
  FileSearch& operator=(const FileSearch&) = delete;

  // Moves to the next match; false when there is none.
  bool Find(uint32_t flags);

  // The current match, read by the caller.
  Win::WIN32_FIND_DATAA findData = {};
  Win::HANDLE findHandle = nullptr;  // null: not started; INVALID_HANDLE_VALUE: failed
  StrictPath searchSpec;
  StrictPath directory;
  StrictPath foundPath;  // directory + name: a directory path or a file path
};

bool DirectoryExists(const char* path);
bool FileExists(const char* path);
// True when the path itself is a symbolic link (also one whose target is
// gone).
bool IsLink(const char* path);
// Removes a symbolic link of that name as a link, never what it points at;
// true when there was one.
bool RemoveLink(const char* path);

// Sizes above the limit are not errors: the limit is returned (with a warning
// in the debug log).
uint64_t GetFileSize(const char* path, uint64_t limit);
uint64_t GetDirectorySize(const char* directory, uint64_t limit);
uint64_t GetDirectorySizeRecursive(const char* directory, uint64_t limit);
uint32_t ConvertFileSizeBytesToMB(uint64_t bytes);
uint64_t ConvertFileSizeMBToBytes(uint32_t megabytes);

// Copies a file over a read-only or hidden one of that name; the copy is
// writable. Progress goes to the output object; an abort stops the copy
// (-100) and leaves an existing destination as it was.
void CopyFileIgnoreAttribs(const char* source, const char* destination, bool failIfExists);
Win::DWORD CopyProgressRoutine(Win::LARGE_INTEGER totalFileSize, Win::LARGE_INTEGER totalBytesTransferred,
                               Win::LARGE_INTEGER streamSize, Win::LARGE_INTEGER streamBytesTransferred,
                               Win::DWORD streamNumber, Win::DWORD callbackReason, Win::HANDLE sourceFile,
                               Win::HANDLE destinationFile, void* data);
void CreateDirectoryRecurse(const char* path, Win::SECURITY_ATTRIBUTES* attributes = nullptr);
// A folder the build makes and empties for itself: a link of that name is
// removed as a link first, so that nothing is written through it; then the
// folder is created with every missing level.
void CreateOwnDirectory(const char* path);
// Removes what the directory holds (and the directory itself when asked).
// Links are removed, never followed (a directory that is a link goes as a
// link); a volume root is refused.
void EraseDirectoryContents(const char* directory, bool deleteDirectory);

// Texts (buffers changed in place).
void AppendPath(char* fullPath, const char* pathToAppend);
void ExtractFileName(char* path);
void ExtractFileExtension(char* path);
void SplitShortLongName(const char* text, char* shortName, char* longName);
bool IsUncPath(const char* path);
// Escapes in place in a buffer of MaxPath bytes.
void EscapeUrl(char* url);

uint32_t GetCodePageForLanguage(uint16_t languageId);
// A new GUID in registry form ("{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}") into
// a buffer of at least 39 bytes; empty when it cannot be made.
void CreateGuidString(char* out);

}  // namespace VornToolbox
