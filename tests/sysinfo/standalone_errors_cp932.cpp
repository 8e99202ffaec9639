// Templates in a double-byte code page: a trail byte is never a '%'.
#include <gtest/gtest.h>

#include <cstdlib>

#include "sysinfo/IInstallerError.h"

namespace {

// Before anything asks for the ANSI code page.
const int codePageSet = (setenv("KVX_ANSI_CODEPAGE", "932", 1), 0);

TEST(InstallerErrorCodePage932, TrailBytesAreNoPlaceholders) {
  (void)codePageSet;
  // 0x81 0x25 is one character; the %1 after it is a placeholder.
  CVORNUNIST_MSIERROR e("ZQSystemInfoUtil", 195, 1605,
                        "\x81\x25"
                        "1 %1 \x81\x25%%");
  EXPECT_STREQ(e.GetDebugMessage(),
               "\x81\x25"
               "1 1605 \x81\x25%");
}

}  // namespace
