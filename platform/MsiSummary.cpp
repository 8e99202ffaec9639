// Summary information of installer databases over libmsi.
#include <sys/stat.h>

#include "platform/DatabaseCheck.h"
#include "platform/MsiInternal.h"

namespace Win {

using namespace MsiImpl;

UINT MsiGetSummaryInformationA(MSIHANDLE database, const char* path, UINT updateCount, MSIHANDLE* summary) {
  Call call;
  if (!summary) return ERROR_INVALID_PARAMETER;
  *summary = 0;
  auto object = std::make_shared<Summary>();
  if (database) {
    object->database = Get<Database>(database);
    if (!object->database) return ERROR_INVALID_HANDLE;
  } else {
    if (!path || !*path) return ERROR_INVALID_PARAMETER;
    std::string host;
    struct stat st;
    if (!HostPath(path, host) || stat(host.c_str(), &st) != 0) {
      SetLastErrorRecord(MSIERR_OPEN_DATABASE, {ToUtf8(path), std::to_string(ERROR_FILE_NOT_FOUND)});
      return ERROR_OPEN_FAILED;
    }
    if (DWORD e = CheckDatabaseFile(host)) {  // libmsi trusts the structure of what it opens
      SetLastErrorRecord(MSIERR_OPEN_DATABASE, {ToUtf8(path), std::to_string(e)});
      return ERROR_OPEN_FAILED;
    }
    guint flags = updateCount ? LIBMSI_DB_FLAGS_TRANSACT : LIBMSI_DB_FLAGS_READONLY;
    if (UINT e = OpenLibmsiDatabase(path, host, flags, "", object->database)) return e;
    object->ownDatabase = true;
  }
  GError* err = nullptr;
  object->si = libmsi_summary_info_new(object->database->db, updateCount, &err);
  if (!object->si) return ResultOf(err);
  if (err) g_clear_error(&err);
  *summary = Register(object);
  return ERROR_SUCCESS;
}

UINT MsiSummaryInfoGetPropertyCount(MSIHANDLE summary, UINT* count) {
  Call call;
  auto s = Get<Summary>(summary);
  if (!s) return ERROR_INVALID_HANDLE;
  if (!count) return ERROR_INVALID_PARAMETER;
  // The array belongs to the caller and is released once its length is read; a null array counts
  // as no properties.
  GArray* props = libmsi_summary_info_get_properties(s->si);
  *count = props ? props->len : 0;
  if (props) g_array_unref(props);
  return ERROR_SUCCESS;
}

// The property's stored type decides which output is filled; the others are left alone. Each
// output pointer may be null, so a caller can ask for the type alone.
UINT MsiSummaryInfoGetPropertyA(MSIHANDLE summary, UINT property, UINT* type, int* intValue, FILETIME* time,
                                char* buffer, DWORD* size) {
  Call call;
  auto s = Get<Summary>(summary);
  if (!s) return ERROR_INVALID_HANDLE;
  // Tested before the cast, so that only numbers up to PID_SECURITY reach libmsi as a property.
  if (property > PID_SECURITY) return ERROR_UNKNOWN_PROPERTY;
  GError* err = nullptr;
  auto prop = static_cast<LibmsiProperty>(property);
  LibmsiPropertyType kind = libmsi_summary_info_get_property_type(s->si, prop, &err);
  if (err) return ResultOf(err);
  switch (kind) {
    case LIBMSI_PROPERTY_TYPE_INT: {
      // libmsi has one integer type, so the code page is singled out as the 16-bit one.
      if (type) *type = property == PID_CODEPAGE ? VT_I2 : VT_I4;
      int value = libmsi_summary_info_get_int(s->si, prop, &err);
      if (err) return ResultOf(err);
      if (intValue) *intValue = value;
      return ERROR_SUCCESS;
    }
    case LIBMSI_PROPERTY_TYPE_FILETIME: {
      if (type) *type = VT_FILETIME;
      guint64 value = libmsi_summary_info_get_filetime(s->si, prop, &err);
      if (err) return ResultOf(err);
      if (time) {
        // The 64-bit time is split into halves: 0x0000000200000003 gives a low part of 3 and a
        // high part of 2. MsiSummaryInfoSetPropertyA joins them again the same way.
        time->dwLowDateTime = static_cast<DWORD>(value);
        time->dwHighDateTime = static_cast<DWORD>(value >> 32);
      }
      return ERROR_SUCCESS;
    }
    case LIBMSI_PROPERTY_TYPE_STRING: {
      if (type) *type = VT_LPSTR;
      const gchar* value = libmsi_summary_info_get_string(s->si, prop, &err);
      if (err) return ResultOf(err);
      // Without a size the text cannot be copied, so a buffer alone is an error, but neither of
      // them is a valid question about the type.
      if (!size) return buffer ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
      return CopyOut(ToAnsi(value ? value : ""), buffer, size);
    }
    // A property that is not set is no error: the type is VT_EMPTY and the text is empty.
    default:
      if (type) *type = VT_EMPTY;
      if (size) {
        if (buffer && *size) buffer[0] = '\0';
        *size = 0;
      }
      return ERROR_SUCCESS;
  }
}

// The caller's `type` chooses which of the three value arguments is read. The change stays in the
// summary object until MsiSummaryInfoPersist.
UINT MsiSummaryInfoSetPropertyA(MSIHANDLE summary, UINT property, UINT type, int intValue, FILETIME* time,
                                const char* value) {
  Call call;
  auto s = Get<Summary>(summary);
  if (!s) return ERROR_INVALID_HANDLE;
  if (property > PID_SECURITY) return ERROR_UNKNOWN_PROPERTY;
  auto prop = static_cast<LibmsiProperty>(property);
  GError* err = nullptr;
  bool ok = false;
  switch (type) {
    case VT_I2:
    // Both integer widths go through the same call, and intValue is not narrowed for VT_I2.
    case VT_I4: ok = libmsi_summary_info_set_int(s->si, prop, intValue, &err); break;
    case VT_LPSTR:
      if (!value) return ERROR_INVALID_PARAMETER;
      ok = libmsi_summary_info_set_string(s->si, prop, ToUtf8(value).c_str(), &err);
      break;
    case VT_FILETIME: {
      if (!time) return ERROR_INVALID_PARAMETER;
      // The high half is widened before the shift; shifting a 32-bit value by 32 would be
      // undefined.
      guint64 t = (static_cast<guint64>(time->dwHighDateTime) << 32) | time->dwLowDateTime;
      ok = libmsi_summary_info_set_filetime(s->si, prop, t, &err);
      break;
    }
    default: return ERROR_DATATYPE_MISMATCH;
  }
  // A refusal without a GError leaves Outcome nothing to translate, so it is reported as a type
  // mismatch.
  if (!ok && !err) return ERROR_DATATYPE_MISMATCH;
  return Outcome(ok, err);
}

UINT MsiSummaryInfoPersist(MSIHANDLE summary) {
  Call call;
  auto s = Get<Summary>(summary);
  if (!s) return ERROR_INVALID_HANDLE;
  GError* err = nullptr;
  if (UINT e = Outcome(libmsi_summary_info_persist(s->si, &err), err)) return e;
  if (!s->ownDatabase) return ERROR_SUCCESS;
  return CommitDatabase(*s->database);
}

}  // namespace Win
