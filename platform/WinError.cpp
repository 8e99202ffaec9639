/*
 * Keeps a last-error code per thread, maps errno values to Windows codes and expands message
 * templates with numbered inserts. The public formatting functions all end in FormatMessageText,
 * which finds the inserts, fetches their arguments and then writes the text, with FormatInsert
 * handing each value to snprintf. FormatMessageA first picks its template, from the caller's
 * string or from the table behind GetSystemMessage, and then delivers the result in the caller's
 * buffer or in malloc'ed memory. Failures are reported through the return value, with the reason
 * in the last-error code.
 */
#include "platform/WinError.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

namespace Win {

namespace {
thread_local DWORD lastError = 0;

// Built on the first call and shared from then on. Some texts hold inserts themselves (193 and
// 317), so formatting them without arguments leaves %1 in the result.
const std::map<DWORD, const char*>& SystemMessages() {
  static const std::map<DWORD, const char*> texts = {
      {0, "The operation completed successfully."},
      {1, "Incorrect function."},
      {2, "The system cannot find the file specified."},
      {3, "The system cannot find the path specified."},
      {4, "The system cannot open the file."},
      {5, "Access is denied."},
      {6, "The handle is invalid."},
      {8, "Not enough memory resources are available to process this command."},
      {13, "The data is invalid."},
      {14, "Not enough memory resources are available to complete this operation."},
      {15, "The system cannot find the drive specified."},
      {16, "The directory cannot be removed."},
      {17, "The system cannot move the file to a different disk drive."},
      {18, "There are no more files."},
      {19, "The media is write protected."},
      {21, "The device is not ready."},
      {24, "The program issued a command but the command length is incorrect."},
      {32, "The process cannot access the file because it is being used by another process."},
      {33, "The process cannot access the file because another process has locked a portion of the file."},
      {38, "Reached the end of the file."},
      {39, "The disk is full."},
      {50, "The request is not supported."},
      {53, "The network path was not found."},
      {65, "Network access is denied."},
      {67, "The network name cannot be found."},
      {80, "The file exists."},
      {87, "The parameter is incorrect."},
      {109, "The pipe has been ended."},
      {110, "The system cannot open the device or file specified."},
      {111, "The file name is too long."},
      {112, "There is not enough space on the disk."},
      {120, "This function is not supported on this system."},
      {122, "The data area passed to a system call is too small."},
      {123, "The filename, directory name, or volume label syntax is incorrect."},
      {126, "The specified module could not be found."},
      {127, "The specified procedure could not be found."},
      {145, "The directory is not empty."},
      {170, "The requested resource is in use."},
      {183, "Cannot create a file when that file already exists."},
      {193, "%1 is not a valid Win32 application."},
      {203, "The system could not find the environment option that was entered."},
      {206, "The filename or extension is too long."},
      {223, "The file size exceeds the limit allowed and cannot be saved."},
      {234, "More data is available."},
      {258, "The wait operation timed out."},
      {259, "No more data is available."},
      {267, "The directory name is invalid."},
      {317, "The system cannot find message text for message number 0x%1 in the message file for %2."},
      {487, "Attempt to access invalid address."},
      {534, "Arithmetic result exceeded 32 bits."},
      {995, "The I/O operation has been aborted because of either a thread exit or an application request."},
      {998, "Invalid access to memory location."},
      {1005, "The volume does not contain a recognized file system."},
      {1011, "The configuration registry key could not be opened."},
      {1012, "The configuration registry key could not be read."},
      {1013, "The configuration registry key could not be written."},
      {1113, "No mapping for the Unicode character exists in the target multi-byte code page."},
      {1117, "The request could not be performed because of an I/O device error."},
      {1235, "The request was aborted."},
      {1450, "Insufficient system resources exist to complete the requested service."},
      {1605, "This action is only valid for products that are currently installed."},
      {1606, "Feature ID not registered."},
      {1608, "Unknown property."},
      {1609, "Handle is in an invalid state."},
      {1615, "SQL query syntax invalid or unsupported."},
      {1620,
       "This installation package could not be opened. Contact the application vendor to verify that "
       "this is a valid Windows Installer package."},
      {1627, "Function failed during execution."},
      {1628, "Invalid or unknown table specified."},
      {1629, "Data supplied is of wrong type."},
      {1631, "The Windows Installer service failed to start. Contact your support personnel."},
      {1812, "The specified image file did not contain a resource section."},
      {1813, "The specified resource type cannot be found in the image file."},
      {1814, "The specified resource name cannot be found in the image file."},
      {1815, "The specified resource language ID cannot be found in the image file."},
  };
  return texts;
}

// What an insert reads from the argument list.
enum class ArgKind { Pointer, Int, Int64, Double };

// What the first pass learns about one insert number. An insert without a format of its own is a
// string, hence the defaults.
struct Insert {
  bool used = false;
  std::string fmtText = "s";
  ArgKind kind = ArgKind::Pointer;
};

// Decides by the last letter first, then by the length modifier: "5.2f" is Double, "I64u" is
// Int64, "04x" is Int. The answer sets how many bytes va_arg takes, so a wrong kind would also
// spoil the arguments after it.
ArgKind KindOfFormat(const std::string& fmtText) {
  if (fmtText.empty()) return ArgKind::Pointer;
  char conv = fmtText.back();
  switch (conv) {
    case 's':
    case 'S':
    case 'p': return ArgKind::Pointer;
    case 'f':
    case 'e':
    case 'E':
    case 'g':
    case 'G': return ArgKind::Double;
    default: break;
  }
  if (fmtText.find("I64") != std::string::npos || fmtText.find("ll") != std::string::npos ||
      fmtText.find('z') != std::string::npos || fmtText.find('j') != std::string::npos)
    return ArgKind::Int64;
  return ArgKind::Int;
}

// One fetched argument. From a va_list only the member that belongs to kind is filled; from an
// argument array all three are.
struct Value {
  ArgKind kind;
  const void* p = nullptr;
  long long i = 0;
  double d = 0;
};

// Appends one value to out, formatted by snprintf. A null string gives "(null)"; false means that
// snprintf refused the format.
bool FormatInsert(const Insert& ins, const Value& v, std::string& out) {
  std::string fmtText = ins.fmtText;
  size_t pos = fmtText.find("I64");
  // glibc would read I64 as a flag and a width of 64, so "I64d" becomes "lld".
  if (pos != std::string::npos) fmtText.replace(pos, 3, "ll");
  if (fmtText.empty()) fmtText = "s";
  char conv = fmtText.back();
  std::string fmt = "%" + fmtText;
  if (conv == 'S') {
    // A wide string in an ANSI message: converted unit by unit (ASCII).
    const char16_t* w = static_cast<const char16_t*>(v.p);
    std::string narrow;
    // A character outside the basic plane is two units and so gives two question marks.
    for (; w && *w; ++w) narrow += *w < 0x80 ? static_cast<char>(*w) : '?';
    fmt.back() = 's';
    v.p == nullptr ? out += "(null)" : out += narrow;
    return true;
  }
  char small[256];
  int n;
  switch (v.kind) {
    case ArgKind::Pointer:
      if (conv == 's' && v.p == nullptr) {
        out += "(null)";
        return true;
      }
      n = std::snprintf(small, sizeof small, fmt.c_str(), v.p);
      break;
    case ArgKind::Int64: n = std::snprintf(small, sizeof small, fmt.c_str(), v.i); break;
    case ArgKind::Int: n = std::snprintf(small, sizeof small, fmt.c_str(), static_cast<int>(v.i)); break;
    case ArgKind::Double: n = std::snprintf(small, sizeof small, fmt.c_str(), v.d); break;
    default: return false;
  }
  if (n < 0) return false;
  // snprintf returns the full length without the terminator even when it cuts the text: 255
  // characters still fit in small, while 256 are formatted again into a vector of 257.
  if (static_cast<size_t>(n) < sizeof small) {
    out.append(small, n);
    return true;
  }
  std::vector<char> big(n + 1);
  switch (v.kind) {
    case ArgKind::Pointer: std::snprintf(big.data(), big.size(), fmt.c_str(), v.p); break;
    case ArgKind::Int64: std::snprintf(big.data(), big.size(), fmt.c_str(), v.i); break;
    case ArgKind::Int: std::snprintf(big.data(), big.size(), fmt.c_str(), static_cast<int>(v.i)); break;
    case ArgKind::Double: std::snprintf(big.data(), big.size(), fmt.c_str(), v.d); break;
  }
  out.append(big.data(), n);
  return true;
}

// Formats a message. args null: inserts are left as they stand.
bool FormatMessageText(const char* text, std::string& out, va_list* args, const uintptr_t* argArray) {
  // The arguments are fetched in a step of their own because a va_list can only be read in number
  // order, while a text may name %2 before %1. The text must not lie inside out, which is emptied
  // before the text is read.
  out.clear();
  if (!text) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  // First pass: which inserts exist and how each reads its argument.
  Insert inserts[100];
  int maxIndex = 0;
  for (const char* p = text; *p; ++p) {
    if (*p != '%') continue;
    ++p;
    if (!*p) break;
    if (*p >= '1' && *p <= '9') {
      int n = *p - '0';
      // At most two digits are taken, so n stays within 1 to 99 and fits the arrays of 100: "%123"
      // is insert 12 followed by a plain 3.
      if (p[1] >= '0' && p[1] <= '9') n = n * 10 + (*++p - '0');
      Insert& ins = inserts[n];
      if (p[1] == '!') {
        const char* end = std::strchr(p + 2, '!');
        // An unclosed format fails the whole message here, before any output; the writing pass
        // relies on this and does not test its own strchr for null.
        if (!end) {
          SetLastError(ERROR_INVALID_PARAMETER);
          return false;
        }
        // The first occurrence fixes the format and the kind, since the argument is fetched just
        // once however often the insert appears.
        if (!ins.used) ins.fmtText.assign(p + 2, end);
        p = end;
      }
      if (!ins.used) ins.kind = KindOfFormat(ins.fmtText);
      ins.used = true;
      if (n > maxIndex) maxIndex = n;
    }
  }
  Value values[100];
  if (args || argArray) {
    for (int i = 1; i <= maxIndex; ++i) {
      Value& v = values[i];
      // Numbers the text skips must still be stepped over: with only %3 present, arguments 1 and 2
      // are read as pointers to reach the third.
      v.kind = inserts[i].used ? inserts[i].kind : ArgKind::Pointer;
      if (argArray) {
        // Insert i takes element i - 1, one pointer-sized word whatever its kind. The array must
        // reach up to the highest insert number, as skipped ones are loaded too.
        uintptr_t raw = argArray[i - 1];
        v.p = reinterpret_cast<const void*>(raw);
        v.i = static_cast<long long>(raw);
        v.d = static_cast<double>(raw);
        continue;
      }
      switch (v.kind) {
        case ArgKind::Pointer: v.p = va_arg(*args, const void*); break;
        case ArgKind::Int: v.i = va_arg(*args, int); break;
        case ArgKind::Int64: v.i = va_arg(*args, long long); break;
        case ArgKind::Double: v.d = va_arg(*args, double); break;
      }
    }
  }
  for (const char* p = text; *p; ++p) {
    if (*p != '%') {
      out += *p;
      continue;
    }
    const char* start = p;
    ++p;
    if (!*p) {
      out += '%';
      break;
    }
    // %0 ends the message at once, with no line break added.
    if (*p == '0') break;
    if (*p >= '1' && *p <= '9') {
      int n = *p - '0';
      if (p[1] >= '0' && p[1] <= '9') n = n * 10 + (*++p - '0');
      // A copy, so that the format of one occurrence does not carry over to the next.
      Insert occurrence = inserts[n];
      if (p[1] == '!') {
        const char* end = std::strchr(p + 2, '!');
        std::string fmtText(p + 2, end);
        // Each occurrence formats with its own fmtText, as long as it reads the
        // argument the same way as the first one did.
        if (KindOfFormat(fmtText) == occurrence.kind) occurrence.fmtText = fmtText;
        p = end;
      } else if (occurrence.kind != ArgKind::Pointer) {
        // A repeat without a format must not print a number as a string, so it takes the plain
        // conversion for its kind: "%1!04x! %1" with 255 gives "00ff 255".
        occurrence.fmtText =
            occurrence.kind == ArgKind::Double ? "f" : (occurrence.kind == ArgKind::Int64 ? "lld" : "d");
      } else {
        occurrence.fmtText = "s";
      }
      if (!args && !argArray) {
        // Copies from the percent sign through the last digit or closing '!'. Escapes such as %n
        // are still expanded in this mode.
        out.append(start, p + 1);
        continue;
      }
      if (!FormatInsert(occurrence, values[n], out)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        // Drops the part already written, so a failed call leaves out empty.
        out.clear();
        return false;
      }
      continue;
    }
    switch (*p) {
      case 'n': out += "\r\n"; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'b': out += ' '; break;
      // Any other character stands for itself and loses the percent sign: "%%" gives "%" and "%."
      // gives ".".
      default: out += *p; break;
    }
  }
  return true;
}

}  // namespace

DWORD GetLastError() { return lastError; }
void SetLastError(DWORD code) { lastError = code; }

// Several errno values share one code, so the mapping cannot be reversed. Values not listed become
// ERROR_INVALID_FUNCTION.
DWORD ErrorFromErrno(int err) {
  switch (err) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR: return ERROR_ACCESS_DENIED;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EEXIST: return ERROR_FILE_EXISTS;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case EBUSY:
    case ETXTBSY: return ERROR_BUSY;
    case EROFS: return ERROR_WRITE_PROTECT;
    case EXDEV: return ERROR_NOT_SAME_DEVICE;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case ELOOP: return ERROR_INVALID_NAME;
    case EPIPE: return ERROR_BROKEN_PIPE;
    case ENOSYS:
    case ENOTSUP: return ERROR_NOT_SUPPORTED;
    case ECANCELED: return ERROR_OPERATION_ABORTED;
    case EAGAIN: return ERROR_LOCK_VIOLATION;
    // 1117 is the I/O device error, which has its text in SystemMessages.
    case EIO: return 1117;
    default: return ERROR_INVALID_FUNCTION;
  }
}

// Call this directly after the failed call, before anything else can change errno.
DWORD SetLastErrorFromErrno() { return SetLastErrorFromErrno(errno); }
DWORD SetLastErrorFromErrno(int err) {
  DWORD code = ErrorFromErrno(err);
  SetLastError(code);
  return code;
}

// The language is ignored. The text gets a closing line break here, which the table leaves out;
// for an unknown code it stays unchanged.
bool GetSystemMessage(DWORD code, LANGID, std::string& text) {
  auto& texts = SystemMessages();
  auto it = texts.find(code);
  if (it == texts.end()) {
    SetLastError(ERROR_MR_MID_NOT_FOUND);
    return false;
  }
  text = it->second;
  text += "\r\n";
  return true;
}

bool FormatMessageToString(const char* text, std::string& out, va_list* args) {
  return FormatMessageText(text, out, args, nullptr);
}

// The size counts the terminator and the result does not: "abc" needs a size of 4 and returns 3. A
// buffer that is too small gets nothing written. An empty message also returns 0, but leaves the
// last error as it was.
DWORD FormatMessageFromString(const char* text, char* buffer, DWORD size, va_list* args) {
  std::string out;
  if (!FormatMessageText(text, out, args, nullptr)) return 0;
  if (!buffer || out.size() + 1 > size) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(buffer, out.c_str(), out.size() + 1);
  return static_cast<DWORD>(out.size());
}

DWORD FormatMessageA(DWORD flags, const void* source, DWORD messageId, DWORD languageId, char* buffer, DWORD size,
                     va_list* args) {
  std::string templ;
  // A string source wins when both source flags are set.
  if (flags & FORMAT_MESSAGE_FROM_STRING) {
    if (!source) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    templ = static_cast<const char*>(source);
  } else if (flags & FORMAT_MESSAGE_FROM_SYSTEM) {
    if (!GetSystemMessage(messageId, static_cast<LANGID>(languageId), templ)) return 0;
  } else {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string out;
  bool ok;
  // Ignoring inserts wins over the argument array. With the array flag, args is not a va_list but
  // the address of the words themselves, hence the cast.
  if (flags & FORMAT_MESSAGE_IGNORE_INSERTS)
    ok = FormatMessageText(templ.c_str(), out, nullptr, nullptr);
  else if (flags & FORMAT_MESSAGE_ARGUMENT_ARRAY)
    ok = FormatMessageText(templ.c_str(), out, nullptr, reinterpret_cast<const uintptr_t*>(args));
  else
    ok = FormatMessageText(templ.c_str(), out, args, nullptr);
  if (!ok) return 0;
  // In this mode buffer is really the address of a char pointer that receives the new block, and
  // size is not looked at. The caller releases the block with LocalFree.
  if (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
    char* mem = static_cast<char*>(std::malloc(out.size() + 1));
    if (!mem) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return 0;
    }
    std::memcpy(mem, out.c_str(), out.size() + 1);
    *reinterpret_cast<char**>(buffer) = mem;
    return static_cast<DWORD>(out.size());
  }
  if (!buffer || out.size() + 1 > size) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(buffer, out.c_str(), out.size() + 1);
  return static_cast<DWORD>(out.size());
}

// Pairs with the malloc in FormatMessageA. A null pointer is allowed, as free ignores it, and the
// null result means success.
void* LocalFree(void* memory) {
  std::free(memory);
  return nullptr;
}

}  // namespace Win
