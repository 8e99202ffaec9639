// Installer exceptions become toolbox errors while an MsiExceptionReporter lives.
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

#include "msidb/InstallerError.h"
#include "msidb/MsiExceptionReporter.h"
#include "platform/Files.h"
#include "tests/platform/msi_support.h"
#include "toolbox/ErrorContext.h"
#include "toolbox/ToolboxTestSupport.h"

using namespace Win;
using KvxTest::Guarded;

namespace {

// Code that throws runs inside Guarded, which hands back the toolbox's error code, while a scoped
// debug log records the text that was reported. The lambdas create the reporter before anything
// that may throw, since it acts only on exceptions that pass while it exists. The user log is
// shared, so it is drained before and after each test.
class ReporterTest : public MsiTest::Scratch {
 protected:
  void SetUp() override { KvxTest::DrainUserLog(); }
  void TearDown() override { KvxTest::DrainUserLog(); }
};

TEST_F(ReporterTest, ABadQueryEndsAsWindowsSdkErrorWithTheInstallersText) {
  KvxTest::ScopedDebugLog log;
  int code = Guarded([] {
    // The guard's line comes first in the expected log, ahead of the exception's own text. The
    // database is declared after the reporter and is therefore released before it.
    VORN_GUARD("Error in %s.", "KVX::Test::Run");
    MsiExceptionReporter reporter;
    MsiSmartPtr<MsiDatabase> db = MsiDatabase::Open("T:\\t.msi", MSIDBOPEN_CREATE);
    // The table does not exist, so opening the view already fails; 1615 is the installer's code
    // for a bad query.
    db->OpenView("SELECT * FROM `Nope`");
  });
  EXPECT_EQ(code, VornToolbox::WindowsSdkError);
  EXPECT_NE(log.Content().find("Error in KVX::Test::Run.\r\n"
                               "ERROR: Caught MSI Exception:\r\n"
                               "1: 2228 2: T:\\t.msi 3: Nope 4: SELECT * FROM `Nope` \r\n"
                               "MSI error code: 1615\r\n"),
            std::string::npos)
      << log.Content();
}

TEST_F(ReporterTest, WindowsErrorsCarryTheSystemTextAndTheContext) {
  OmegaString text;
  // The system has no text for this number, so the number itself is printed. Code 2 below has one,
  // and a null context adds nothing after the final space.
  EXPECT_EQ(WindowsError(987654, "while testing").Format(text), "Windows Error 987654 while testing");
  text = "";
  EXPECT_EQ(WindowsError(2, nullptr).Format(text), "The system cannot find the file specified.\r\n ");

  KvxTest::ScopedDebugLog log;
  int code = Guarded([] {
    MsiExceptionReporter reporter;
    // The percent sign must come out as written; used as a format string, the text would have `%
    // o` read as a conversion.
    ThrowWindowsError(WindowsError(987654, "opening 100% of it"));
  });
  EXPECT_EQ(code, VornToolbox::WindowsSdkError);
  EXPECT_NE(log.Content().find("ERROR: Caught Windows Error:\r\nWindows Error 987654 opening 100% of it\r\n"),
            std::string::npos)
      << log.Content();
}

TEST_F(ReporterTest, OutOfMemoryAndForeignExceptions) {
  KvxTest::ScopedDebugLog log;
  EXPECT_EQ(Guarded([] {
              MsiExceptionReporter reporter;
              throw std::bad_alloc();
            }),
            VornToolbox::OutOfMemory);
  EXPECT_NE(log.Content().find("ERROR: Out of Memory."), std::string::npos);
  EXPECT_EQ(Guarded([] {
              MsiExceptionReporter reporter;
              throw std::logic_error("not ours");
            }),
            VornToolbox::UnknownException);
  // Without a reporter the installer's exceptions are nobody's.
  EXPECT_EQ(Guarded([] { ThrowWindowsError(WindowsError(5, "x")); }), VornToolbox::UnknownException);
  // what() is the same fixed text whatever the code; the details come from Format.
  EXPECT_STREQ(WindowsError(5, "x").what(), "InstallerError");
}

}  // namespace
