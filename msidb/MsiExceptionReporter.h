// The translator of the installer layer's exceptions, registered for as long
// as an MsiExceptionReporter lives: MsiInstallerError and WindowsError
// become -12 (WindowsSdkError) with the installer's or the system's own
// description, std::bad_alloc becomes -11 (OutOfMemory).
#pragma once

#include "toolbox/ExceptionTranslator.h"

class MsiExceptionReporter : public VornToolbox::ExceptionReporter {
 public:
  MsiExceptionReporter() : VornToolbox::ExceptionReporter(&MsiExceptionReporter::ReportMsiException) {}
  // Called inside a catch handler; other exceptions pass untouched.
  static void ReportMsiException();
};
