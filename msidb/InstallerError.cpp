/*
 * Captures installer and system failures and puts them into words. The public MsiInstallerError
 * constructor fetches the thread's last error record, while OwnCode supplies one without a handle,
 * so that a record left by an earlier call is not taken for the cause.
 */
#include "msidb/InstallerError.h"

#include "msidb/InstallerText.h"
#include "platform/WinError.h"

using namespace Win;

MsiInstallerError::MsiInstallerError(uint32_t code, const IMsiObject*)
    : code_(code), record_(MsiRecord::GetLastErrorRecord()) {}

MsiInstallerError MsiInstallerError::OwnCode(uint32_t code, const IMsiObject*) {
  return MsiInstallerError(code, MsiRecord::NoErrorRecord());
}

OmegaString& MsiInstallerError::Format(OmegaString& out) const {
  MsiSmartPtr<MsiRecord> record = record_;
  UINT code = 0;
  // An error made by OwnCode has handle 0 and takes the fallback text.
  if (!record || !record->GetHandle() ||
      !ReadInstallerText([&record](char* b, DWORD* n) { return MsiFormatRecordA(0, record->GetHandle(), b, n); }, out,
                         code))
    out = "<Unable to format error record.>";
  return out;
}

WindowsError::WindowsError(uint32_t code, const char* context) : code_(code), context_(context ? context : "") {}

OmegaString& WindowsError::Format(OmegaString& out) const {
  char* text = nullptr;
  DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM, nullptr, code_, 0,
                           reinterpret_cast<char*>(&text), 0, nullptr);
  if (n && text)
    out.Append(text);
  else
    out.AppendFormat("Windows Error %u", code_);
  // The system allocated this buffer for the caller, so it is freed here, after its text was
  // appended.
  if (text) LocalFree(text);
  out.Append(" ");
  out.Append(context_);
  return out;
}

void ThrowMsiInstallerError(const MsiInstallerError& error) { throw error; }

void ThrowWindowsError(const WindowsError& error) { throw error; }
