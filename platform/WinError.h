// Thread-local last error, Windows error codes and their system message texts.
#pragma once

#include <cstdarg>
#include <string>

#include "platform/WinTypes.h"

namespace Win {

enum : DWORD {
  ERROR_SUCCESS = 0,
  ERROR_INVALID_FUNCTION = 1,
  ERROR_FILE_NOT_FOUND = 2,
  ERROR_PATH_NOT_FOUND = 3,
  ERROR_TOO_MANY_OPEN_FILES = 4,
  ERROR_ACCESS_DENIED = 5,
  ERROR_INVALID_HANDLE = 6,
  ERROR_NOT_ENOUGH_MEMORY = 8,
  ERROR_INVALID_DATA = 13,
  ERROR_OUTOFMEMORY = 14,
  ERROR_INVALID_DRIVE = 15,
  ERROR_CURRENT_DIRECTORY = 16,
  ERROR_NOT_SAME_DEVICE = 17,
  ERROR_NO_MORE_FILES = 18,
  ERROR_WRITE_PROTECT = 19,
  ERROR_NOT_READY = 21,
  ERROR_BAD_LENGTH = 24,
  ERROR_SHARING_VIOLATION = 32,
  ERROR_LOCK_VIOLATION = 33,
  ERROR_HANDLE_EOF = 38,
  ERROR_HANDLE_DISK_FULL = 39,
  ERROR_NOT_SUPPORTED = 50,
  ERROR_BAD_NETPATH = 53,
  ERROR_NETWORK_ACCESS_DENIED = 65,
  ERROR_BAD_NET_NAME = 67,
  ERROR_FILE_EXISTS = 80,
  ERROR_INVALID_PARAMETER = 87,
  ERROR_BROKEN_PIPE = 109,
  ERROR_OPEN_FAILED = 110,
  ERROR_BUFFER_OVERFLOW = 111,
  ERROR_DISK_FULL = 112,
  ERROR_CALL_NOT_IMPLEMENTED = 120,
  ERROR_INSUFFICIENT_BUFFER = 122,
  ERROR_INVALID_NAME = 123,
  ERROR_MOD_NOT_FOUND = 126,
  ERROR_PROC_NOT_FOUND = 127,
  ERROR_DIR_NOT_EMPTY = 145,
  ERROR_BUSY = 170,
  ERROR_ALREADY_EXISTS = 183,
  ERROR_BAD_EXE_FORMAT = 193,
  ERROR_FILENAME_EXCED_RANGE = 206,
  ERROR_FILE_TOO_LARGE = 223,
  ERROR_ENVVAR_NOT_FOUND = 203,
  ERROR_MORE_DATA = 234,
  ERROR_WAIT_TIMEOUT = 258,
  ERROR_NO_MORE_ITEMS = 259,
  ERROR_DIRECTORY = 267,
  ERROR_MR_MID_NOT_FOUND = 317,
  ERROR_INVALID_ADDRESS = 487,
  ERROR_ARITHMETIC_OVERFLOW = 534,
  ERROR_OPERATION_ABORTED = 995,
  ERROR_NOACCESS = 998,
  ERROR_FILE_INVALID = 1006,
  ERROR_CANTOPEN = 1011,
  ERROR_CANTREAD = 1012,
  ERROR_CANTWRITE = 1013,
  ERROR_REQUEST_ABORTED = 1235,
  ERROR_NO_UNICODE_TRANSLATION = 1113,
  ERROR_RESOURCE_DATA_NOT_FOUND = 1812,
  ERROR_RESOURCE_TYPE_NOT_FOUND = 1813,
  ERROR_RESOURCE_NAME_NOT_FOUND = 1814,
  ERROR_RESOURCE_LANG_NOT_FOUND = 1815,
  ERROR_INVALID_TABLE = 1628,
  ERROR_BAD_QUERY_SYNTAX = 1615,
  ERROR_FUNCTION_FAILED = 1627,
  ERROR_INSTALL_PACKAGE_INVALID = 1620,
  ERROR_UNKNOWN_PRODUCT = 1605,
  ERROR_UNKNOWN_FEATURE = 1606,
  ERROR_UNKNOWN_PROPERTY = 1608,
  ERROR_CREATE_FAILED = 1631,
  ERROR_INVALID_HANDLE_STATE = 1609,
  ERROR_DATATYPE_MISMATCH = 1629,
  ERROR_NO_SYSTEM_RESOURCES = 1450,
  ERROR_UNRECOGNIZED_VOLUME = 1005,
};

DWORD GetLastError();
void SetLastError(DWORD code);

// The Windows error code for a C library error number.
DWORD ErrorFromErrno(int err);
// Sets the last error from errno (or the given error number) and returns it.
DWORD SetLastErrorFromErrno();
DWORD SetLastErrorFromErrno(int err);

// FormatMessageA flags.
enum : DWORD {
  FORMAT_MESSAGE_ALLOCATE_BUFFER = 0x00000100,
  FORMAT_MESSAGE_IGNORE_INSERTS = 0x00000200,
  FORMAT_MESSAGE_FROM_STRING = 0x00000400,
  FORMAT_MESSAGE_FROM_HMODULE = 0x00000800,
  FORMAT_MESSAGE_FROM_SYSTEM = 0x00001000,
  FORMAT_MESSAGE_ARGUMENT_ARRAY = 0x00002000,
  FORMAT_MESSAGE_MAX_WIDTH_MASK = 0x000000FF,
};

// The system's message text for an error code, in the given language (0 =
// the default). The texts end in CR LF as Windows' do. False when the code has
// no text (last error ERROR_MR_MID_NOT_FOUND).
bool GetSystemMessage(DWORD code, LANGID language, std::string& text);

// Formats a message with inserts: %1 .. %99 with an optional !printf-fmtText!
// (default !s!), %0 ends the text, %% %. %! %  and %n %r %t are the escapes.
// The arguments are read from the list by their numbers; an insert without a
// fmtText reads a pointer-sized value. Returns the length written (without the
// terminator), or 0 with the last error set: ERROR_INSUFFICIENT_BUFFER when
// `size` is too small, ERROR_INVALID_PARAMETER for a malformed insert.
DWORD FormatMessageFromString(const char* text, char* buffer, DWORD size, va_list* args);
// The same into a std::string; false with the last error set on failure.
bool FormatMessageToString(const char* text, std::string& out, va_list* args);

// FormatMessageA over the two sources above. With ALLOCATE_BUFFER, `buffer` is
// a char** that receives memory to be freed with LocalFree.
DWORD FormatMessageA(DWORD flags, const void* source, DWORD messageId, DWORD languageId, char* buffer, DWORD size,
                     va_list* args);
void* LocalFree(void* memory);

}  // namespace Win
