#include "msidb/MsiExceptionReporter.h"

#include <new>

#include "msidb/InstallerError.h"
#include "toolbox/Errors.h"

using namespace VornToolbox;

// The lines go in before the raise, in the order they are read; when an
// error is already being reported, the raise returns and they join it.
void MsiExceptionReporter::ReportMsiException() {
  try {
    try {
      throw;
    } catch (const MsiInstallerError& e) {
      OmegaString text;
      e.Format(text);
      AddErrorMessageToDebugLog("ERROR: Caught MSI Exception:");
      AddErrorMessageToDebugLog("%s", text.CStr());
      AddDiskFullMessageToUserLog(e.GetCode());
      ReportError(WindowsSdkError, "MSI error code: %d", static_cast<int>(e.GetCode()));
    } catch (const WindowsError& e) {
      OmegaString text;
      e.Format(text);
      AddErrorMessageToDebugLog("ERROR: Caught Windows Error:");
      AddDiskFullMessageToUserLog(e.GetCode());
      ReportError(WindowsSdkError, "%s", text.CStr());
    }
  } catch (const std::bad_alloc&) {
    // Thrown by the installer layer, or while describing its error.
    ReportError(OutOfMemory, "ERROR: Out of Memory.");
  }
}
