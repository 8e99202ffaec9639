// The distribution builder library's own checks: state and arguments, and
// the reason of each refusal in the debug log, with no error recorded.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "deffile/DefFileTestSupport.h"
#include "kits/builder/VornBuilder.h"
#include "toolbox/Errors.h"
#include "toolbox/ToolboxTestSupport.h"

using namespace KvxTest;

namespace {

// A row of a check table. The call is a lambda, so building the table runs nothing; the library is
// entered when a loop reaches the row, and what a row sets stays for the rows after it.
struct Case {
  const char* what;
  std::function<int()> call;
  int result;
  // Text the debug log must contain after the call; null where the call is expected to succeed.
  const char* reason;
};

TEST(VornBuilder, StateAndArguments) {
  // Declared ahead of the first library call, so that its lifetime spans the calls whose reasons
  // are looked up later.
  ScopedDebugLog log;
  // These rows must run before WBOpen, because they depend on no distribution being open.
  Case outside[] = {
      {"GUID before WBOpen", [] { return WBSetDistGUID("G"); }, WB_ERROR_STATE, "no distribution is open"},
      {"WBClose before WBOpen", [] { return WBClose(); }, WB_ERROR_STATE, "no distribution is open"},
  };
  for (auto& c : outside) {
    EXPECT_EQ(c.call(), c.result) << c.what;
  }
  // Fatal on failure: without an open distribution the rows below would report state errors
  // instead of the argument errors they are about.
  ASSERT_EQ(WBOpen(1), 0);
  // The order of rows matters. The feature call is refused until the product row has registered
  // C:\m\a.xml, and later feature and property rows rely on that manifest. The rows for C:\m\b.xml
  // are refused, so they add no product. The ini template row is refused too, which leaves the
  // path unset for WBBuild below. Where two results are added, 0 stands for both calls succeeding.
  // A volume folder may not climb out: p\..\..\b goes down one level and up two.
  Case inside[] = {
      {"second WBOpen", [] { return WBOpen(1); }, WB_ERROR_STATE, "WBOpen returned -1: a distribution is open already"},
      {"relative root", [] { return WBSetDistOutputRoot("out\\b"); }, WB_ERROR_ARGUMENT, "not an absolute directory"},
      {"bare share", [] { return WBSetDistOutputRoot("\\\\srv"); }, WB_ERROR_ARGUMENT, "not an absolute directory"},
      {"drive root", [] { return WBSetDistOutputRoot("C:\\"); }, 0, nullptr},
      {"share", [] { return WBSetDistOutputRoot("\\\\srv\\s\\b"); }, 0, nullptr},
      {"null GUID", [] { return WBSetDistGUID(nullptr); }, WB_ERROR_ARGUMENT, "the distribution GUID is empty"},
      {"GUID with LF", [] { return WBSetDistGUID("a\nb"); }, WB_ERROR_ARGUMENT, "holds a line break"},
      {"GUID", [] { return WBSetDistGUID("{X}"); }, 0, nullptr},
      {"four fields", [] { return WBSetDistVersion("1.2.3.4"); }, 0, nullptr},
      {"five fields", [] { return WBSetDistVersion("1.2.3.4.5"); }, WB_ERROR_ARGUMENT, "not a dotted version"},
      {"empty field", [] { return WBSetDistVersion("1..2"); }, WB_ERROR_ARGUMENT, "not a dotted version"},
      {"trailing dot", [] { return WBSetDistVersion("1."); }, WB_ERROR_ARGUMENT, "not a dotted version"},
      {"letters", [] { return WBSetDistVersion("1.x"); }, WB_ERROR_ARGUMENT, "not a dotted version"},
      {"ini with CR", [] { return WBSetDistIniTemplatePath("a\rb"); }, WB_ERROR_ARGUMENT, "holds a line break"},
      {"licence folders", [] { return WBSetEULAOutputRoot("license") + WBSetEULAInputRoot("C:\\e"); }, 0, nullptr},
      {"exe", [] { return WBSetDistExeSourcePath("C:\\out\\setup.exe"); }, 0, nullptr},
      {"merged folder", [] { return WBSetMergedOutputPath("supportfiles"); }, 0, nullptr},
      {"merged folder outside", [] { return WBSetMergedOutputPath("..\\x"); }, WB_ERROR_ARGUMENT,
       "not a folder of the volume"},
      {"merged name", [] { return WBSetMergedName("merged.bin"); }, 0, nullptr},
      {"merged name with folder", [] { return WBSetMergedName("a\\merged.bin"); }, WB_ERROR_ARGUMENT,
       "not a file name"},
      {"volume mark name", [] { return WBSetVolumeMarkName("zqdist.id.tmp"); }, 0, nullptr},
      {"volume mark name with folder", [] { return WBSetVolumeMarkName("..\\zqdist.id"); }, WB_ERROR_ARGUMENT,
       "not a file name"},
      {"languages", [] { return WBSetMergedLanguage(1033) + WBSetMergedDefaultLanguage(1033); }, 0, nullptr},
      {"language 0", [] { return WBSetMergedLanguage(0); }, WB_ERROR_ARGUMENT, "not a language id: 0"},
      {"feature before product", [] { return WBSetFeatureState("C:\\m\\a.xml", "F", 3); }, WB_ERROR_ARGUMENT,
       "no product has the manifest"},
      {"product", [] { return WBSetProductInfo("C:\\m\\a.xml", "full", "D:\\a", "products\\A", 1); }, 0, nullptr},
      {"absolute destination", [] { return WBSetProductInfo("C:\\m\\b.xml", "full", "D:\\b", "C:\\b", 1); },
       WB_ERROR_ARGUMENT, "not a folder of the volume: C:\\b"},
      {"rooted destination", [] { return WBSetProductInfo("C:\\m\\b.xml", "full", "D:\\b", "\\b", 1); },
       WB_ERROR_ARGUMENT, "not a folder of the volume"},
      {"escaping destination", [] { return WBSetProductInfo("C:\\m\\b.xml", "full", "D:\\b", "p\\..\\..\\b", 1); },
       WB_ERROR_ARGUMENT, "not a folder of the volume"},
      {"dot destination", [] { return WBSetProductInfo("C:\\m\\b.xml", "full", "D:\\b", ".\\", 1); }, WB_ERROR_ARGUMENT,
       "not a folder of the volume"},
      {"volume 0", [] { return WBSetProductInfo("C:\\m\\b.xml", "full", "D:\\b", "b", 0); }, WB_ERROR_ARGUMENT,
       "not a volume: 0"},
      {"feature", [] { return WBSetFeatureState("C:\\m\\a.xml", "F", 3); }, 0, nullptr},
      {"property", [] { return WBSetPropertyValue("C:\\m\\a.xml", "P", ""); }, 0, nullptr},
      {"property with LF", [] { return WBSetPropertyValue("C:\\m\\a.xml", "P", "a\nb"); }, WB_ERROR_ARGUMENT,
       "the property value holds a line break"},
      {"unknown manifest", [] { return WBSetPropertyValue("C:\\m\\z.xml", "P", "v"); }, WB_ERROR_ARGUMENT,
       "no product has the manifest C:\\m\\z.xml"},
      {"labels", [] { return WBSetVolumeLabelDefault("Disk[Volume]") + WBSetDiskLabelDefault("[Volume]"); }, 0,
       nullptr},
      {"empty label", [] { return WBSetVolumeLabelDefault(""); }, WB_ERROR_ARGUMENT, "the volume label is empty"},
      {"relative source", [] { return WBSetProductInfo("C:\\m\\b.xml", "full", "b", "b", 1); }, WB_ERROR_ARGUMENT,
       "not an absolute directory: b"},
      {"label not a name", [] { return WBSetVolumeLabelDefault("CD\\[Volume]"); }, WB_ERROR_ARGUMENT,
       "the volume labels are not folder names"},
      {"licences outside", [] { return WBSetEULAOutputRoot("..\\license"); }, WB_ERROR_ARGUMENT,
       "not a folder of the volume"},
  };
  // Failures here are not fatal, so one wrong row still lets the others run, and the row's
  // description tells which one it was.
  for (auto& c : inside) {
    EXPECT_EQ(c.call(), c.result) << c.what;
    if (c.reason) {
      EXPECT_NE(log.Content().find(c.reason), std::string::npos) << c.what;
    }
  }
  // A build that cannot start records why (the template was never set).
  EXPECT_EQ(WBBuild(), WB_ERROR_STATE);
  // WBBuild returned the plain state error, but it also left a pending error with its own code,
  // -31. Throwing it here makes the code and the report readable, and the later check for error
  // code 0 needs it to be gone by then.
  KvxTest::Failure failure = KvxTest::Fails([] { VornToolbox::ThrowPendingError(); });
  EXPECT_EQ(failure.code, -31);
  EXPECT_TRUE(failure.Mentions("WBBuild: the ini template path was not set.")) << failure.report;
  // The first close ends the distribution, so the second close and the build meet the same state
  // as before WBOpen. This WBBuild returns the same value as the one above, yet records nothing,
  // as the check for error code 0 shows.
  EXPECT_EQ(WBClose(), 0);
  EXPECT_EQ(WBClose(), WB_ERROR_STATE);
  EXPECT_EQ(WBBuild(), WB_ERROR_STATE);
  // A refusal is no recorded error; the library can be opened again.
  EXPECT_EQ(VornToolbox::GetErrorCode(), 0);
  // Opening succeeds again after a close, whereas a second WBOpen without one was refused above.
  EXPECT_EQ(WBOpen(1), 0);
  EXPECT_EQ(WBClose(), 0);
}

}  // namespace
