// The kit's programs run by the installation: a CustomAction row and its
// InstallExecuteSequence row.
#include <cstdio>
#include <string>

#include "kits/common/KitCall.h"
#include "kits/common/Rows.h"
#include "kits/distkit/DistKit.h"

namespace DistKit {

using Kits::Fail;

namespace {

constexpr int kExeFromFile = 18;        // an executable that the File table installs
constexpr int kExeInDirectory = 34;     // an executable named by text, run in a folder
constexpr int kInScript = 1024;         // deferred: runs in the installation script
constexpr int kAllowedRunFlags = 0xC0;  // ignore the exit code, do not wait
constexpr int kRunAfterInstall = 2;
constexpr int kRunOnRemove = 3;

bool IsEmpty(const char* text) { return !text || !*text; }

// The parentheses keep an OR inside the caller's condition from escaping the run-time test, since
// AND binds tighter than OR. "A OR B" becomes "(A OR B) AND REMOVE~="ALL""; without them A alone
// would start the program during an installation too.
std::string JoinCondition(const char* condition, const char* runTime) {
  if (IsEmpty(condition)) return runTime;
  return "(" + std::string(condition) + ") AND " + runTime;
}

}  // namespace

int Kit::SequenceOf(const char* action) {
  bool found = false;
  std::string text =
      Kits::QueryText(Db(), {action}, "SELECT `Sequence` FROM `InstallExecuteSequence` WHERE `Action`=?", &found);
  if (!found) Fail(ZMDK_ERROR_NOT_A_TEMPLATE, "the InstallExecuteSequence table has no action %s", action);
  return std::stoi(text);
}

// The first sequence number from `start` on, in steps of `step`, that no
// action of InstallExecuteSequence holds.
int Kit::FreeSequence(int start, int step) {
  // The number is tried before stepping, so a free `start` is returned as it is. With 6601 held
  // and 6602 free, a call with 6601 and step 1 gives 6602.
  for (int n = start;; n += step) {
    bool taken = false;
    Kits::QueryText(Db(), {n}, "SELECT `Action` FROM `InstallExecuteSequence` WHERE `Sequence`=?", &taken);
    if (!taken) return n;
  }
}

// Both public run methods end here. All arguments are checked before the first row is written, so
// a refused call leaves both tables as they were.
void Kit::AddProgram(int type, const char* source, const std::string& target, const char* condition, int runFlags,
                     int runTimeType) {
  RequireOpen();
  // Bits outside the mask are refused: 0x41 leaves 0x01 and fails, while 0xC0 leaves 0 and passes.
  if (runFlags & ~kAllowedRunFlags)
    Fail(ZMDK_ERROR_BAD_ARGUMENT, "0x%X is not a run flag value (0, 0x40, 0x80, 0xC0)", runFlags);
  if (runTimeType != kRunAfterInstall && runTimeType != kRunOnRemove)
    Fail(ZMDK_ERROR_BAD_ARGUMENT, "%d is not a run time (2 or 3)", runTimeType);
  bool afterInstall = runTimeType == kRunAfterInstall;
  // After an installation the search goes upward from just behind InstallFinalize, when the files
  // are in place. On removal it goes downward from just before RemoveFiles, because the program
  // must still be on disk: with RemoveFiles at 3500 and 3499 held, it gets 3498.
  int sequence = afterInstall ? FreeSequence(SequenceOf("InstallFinalize") + 1, 1)
                              : FreeSequence(SequenceOf("RemoveFiles") - 1, -1);
  char base[16];
  // The modulo keeps the number at five digits, so the ten characters and the terminator fit the
  // buffer. When the count wraps, UniqueKey tells the repeated names apart.
  std::snprintf(base, sizeof base, "ZQRun%05d", ++programCount_ % 100000);
  std::string action = UniqueKey("CustomAction", "Action", base);
  std::string rowCondition = JoinCondition(condition, afterInstall ? "NOT REMOVE~=\"ALL\"" : "REMOVE~=\"ALL\"");
  // The type is built from separate bits: an installed file run on removal with flag 0x40 gives 18
  // + 64 + 1024 = 1106. The deferred bit is left out after installation because the installer
  // accepts deferred actions only before InstallFinalize.
  Kits::WriteRow(Db(), "CustomAction", "`Action`,`Type`,`Source`,`Target`",
                 {action.c_str(), type | runFlags | (afterInstall ? 0 : kInScript), source, target.c_str()},
                 Win::MSIMODIFY_INSERT);
  Kits::WriteRow(Db(), "InstallExecuteSequence", "`Action`,`Condition`,`Sequence`",
                 {action.c_str(), rowCondition.c_str(), sequence}, Win::MSIMODIFY_INSERT);
}

void Kit::RunInstalledProgram(const char* component, const char* arguments, const char* condition, int runFlags,
                              int runTimeType) {
  RequireOpen();
  if (IsEmpty(component)) Fail(ZMDK_ERROR_BAD_ARGUMENT, "no component given");
  bool found = false;
  std::string keyFile = ComponentKeyPath(component, found);
  if (!found) Fail(ZMDK_ERROR_BAD_ARGUMENT, "there is no component %s", component);
  if (!FileOfComponent(keyFile, component))
    Fail(ZMDK_ERROR_BAD_ARGUMENT, "the key of component %s is no file", component);
  AddProgram(kExeFromFile, keyFile.c_str(), arguments ? arguments : "", condition, runFlags, runTimeType);
}

void Kit::RunExistingProgram(const char* file, const char* arguments, const char* condition, int runFlags,
                             int runTimeType) {
  RequireOpen();
  if (IsEmpty(file)) Fail(ZMDK_ERROR_BAD_ARGUMENT, "no program given");
  // Type 34 takes the whole command line as its target, so program and arguments are joined with
  // one space; the source is the key of the working folder.
  std::string target = file;
  if (!IsEmpty(arguments)) target += std::string(" ") + arguments;
  AddProgram(kExeInDirectory, "INSTALLDIR", target, condition, runFlags, runTimeType);
}

}  // namespace DistKit
