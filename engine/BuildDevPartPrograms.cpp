// The developer part's programs run by the installation and its ActiveX
// server registrations: ZQCustomExecute rows (build mode 1) and the kit's
// custom actions.
#include <cstdio>
#include <string>
#include <vector>

#include "engine/BuildDeveloperPart.h"
#include "engine/DistKit.h"
#include "engine/Instance.h"
#include "msidb/MsiExceptionReporter.h"
#include "msidb/MsiObjects.h"
#include "msidb/MsiTableInformation.h"
#include "toolbox/ErrorContext.h"
#include "toolbox/Errors.h"
#include "toolbox/Files.h"
#include "toolbox/Log.h"
#include "toolbox/Strings.h"

namespace KVX {

namespace {

const char* const CustomExecuteTable = "ZQCustomExecute";
const char* const ExecutableFormat = "ZQKVXStdEndExec%05d.5B97B745_4DD2_46DE_8FE5_E835ED6E4629";
const char* const LaunchedProperty = "ZQVORNLAUNCHED";
const char* const UninstLaunchedProperty = "ZQVORNUNINSTLAUNCHED";
// 0xC0 is 0x40 plus 0x80, so it includes the bit of IgnoreExitCode.
constexpr int IgnoreExitCodeAndDoNotWait = 0xC0;
constexpr int IgnoreExitCode = 0x40;
constexpr int RunAfterInstall = 2;
constexpr int RunOnRemove = 3;

bool IsEmpty(const char* text) { return !text || !*text; }

// The kit's database; the engine never closes it.
Win::MSIHANDLE KitDatabase() { return *static_cast<Win::MSIHANDLE*>(GetDistKit().zmdkConstReturn(3)); }

// A text of a toolbox function that works in place, without a length limit.
template <class F>
std::string InPlace(const std::string& text, F change) {
  // The buffer holds the text and its terminating zero and no spare room, so change may shorten
  // the text or keep its length but must not lengthen it. The result is read up to the first zero.
  std::vector<char> buffer(text.begin(), text.end());
  buffer.push_back(0);
  change(buffer.data());
  return buffer.data();
}

}  // namespace

// Expects the component to have exactly one file, since the result stands for the component's
// program. No file and more than one are both errors, and the outputs are then left unassigned.
void GetFileKeyFromComponentKey(Win::MSIHANDLE database, const char* componentKey, std::string& fileKey,
                                std::string& longFileName) {
  VORN_GUARD("Error in %s. Component Key: %s", "KVX::GetFileKeyFromComponentKey", componentKey ? componentKey : "");
  MsiSmartPtr<MsiDatabase> db = MsiDatabase::Attach(database, false);
  MsiSmartPtr<MsiView> view =
      db->OpenBoundView({componentKey}, "SELECT `File`, `FileName` FROM `File` WHERE `Component_` = ?");
  MsiSmartPtr<MsiRecord> first = view->Fetch();
  if (!first)
    VornToolbox::ReportError(VornToolbox::BadInputData, "Component '%s' has no file.",
                             componentKey ? componentKey : "");
  // A second fetch is the test for uniqueness; its record is not used.
  if (view->Fetch()) VornToolbox::ReportError(VornToolbox::BadInputData, "Component has more than one file.");
  fileKey = first->GetString(1).CStr();
  // The FileName column of an installer database can hold a short and a long name separated by a
  // bar. PROGRA~1.EXE|ProgramServer.exe gives ProgramServer.exe, written over the input in the
  // same buffer.
  std::string names = first->GetString(2).CStr();
  longFileName = InPlace(names, [](char* text) { VornToolbox::SplitShortLongName(text, nullptr, text); });
}

void AddCustomExecuteRow(Win::MSIHANDLE database, const char* executable, const char* name, const char* program,
                         const char* arguments, const char* condition, int customExecuteType, int attributes) {
  MsiSmartPtr<MsiDatabase> db = MsiDatabase::Attach(database, false);
  // The column order here fixes the field numbers 1 to 6 of the record below. Change both
  // together.
  MsiSmartPtr<MsiView> view = db->OpenView("SELECT %s,%s,%s,%s,%s,%s FROM %s", "ZQExecutable", "CmdLineFormatted",
                                           "Condition", "Name", "CustomExecuteType", "Attributes", CustomExecuteTable);
  view->Execute();
  std::string commandLine = program ? program : "";
  // The space is added when there are arguments, so a program without any gets no trailing blank.
  // A null program counts as empty text.
  if (!IsEmpty(arguments)) commandLine += std::string(" ") + arguments;
  MsiSmartPtr<MsiRecord> record = MsiRecord::Create(6);
  record->SetString(1, executable);
  record->SetString(2, commandLine.c_str());
  record->SetString(3, condition);
  record->SetString(4, name);
  record->SetInteger(5, customExecuteType);
  record->SetInteger(6, attributes);
  // Assign inserts the row, or updates the one that already has this primary key. The caller asks
  // for a unique key first so that existing rows are not overwritten.
  view->Modify(Win::MSIMODIFY_ASSIGN, *record);
}

void BuildDeveloperPart::RunInstalledProgram(const char* componentKey, const char* commandLineArguments,
                                             const char* condition, const char* conditionOverride, int runFlags,
                                             int runTimeType) {
  RunProgramImpl(true, componentKey, commandLineArguments, condition, conditionOverride, runFlags, runTimeType);
}

void BuildDeveloperPart::RunExistingProgram(const char* fileToRun, const char* commandLineArguments,
                                            const char* condition, const char* conditionOverride, int runFlags,
                                            int runTimeType) {
  RunProgramImpl(false, fileToRun, commandLineArguments, condition, conditionOverride, runFlags, runTimeType);
}

void BuildDeveloperPart::RunProgramImpl(bool installedProgram, const char* fileToRun, const char* commandLineArguments,
                                        const char* condition, const char* conditionOverride, int runFlags,
                                        int runTimeType) {
  VornToolbox::AddMessageToDebugLog("Starting %s with mode %d", "KVX::BuildDeveloperPart::RunProgramImpl",
                                    installedProgram ? 1 : 0);
  MsiExceptionReporter reporter;
  if (IsEmpty(fileToRun))
    VornToolbox::ReportError(VornToolbox::ImproperCall, "RunProgramImpl received empty fileToRun");
  if (!installedProgram && IsEmpty(commandLineArguments))
    VornToolbox::ReportError(VornToolbox::ImproperCall,
                             "RunProgramImpl received empty commandLineArguments in RunExistingProgram mode!");
  if (!msiNamed)
    VornToolbox::ReportError(VornToolbox::ImproperCall, "No developer part -- so cannot schedule EndExecute!!!");
  if (runTimeType != RunAfterInstall && runTimeType != RunOnRemove)
    VornToolbox::ReportError(VornToolbox::ImproperCall, "Invalid runTimeType value: %d", runTimeType);
  const std::string given = condition ? condition : "";

  if (GetInstance().config.buildMode == 1) {
    char base[96];
    std::snprintf(base, sizeof base, ExecutableFormat, ++programCounter);
    Win::MSIHANDLE database = KitDatabase();
    MsiTableInformation table(MsiDatabase::Attach(database, false), CustomExecuteTable);
    std::string key = table.MakeUniqueKey(MsiDatabase::Attach(database, false), "ZQExecutable", base);
    int attributes = runFlags == IgnoreExitCodeAndDoNotWait ? 1 : 0;
    if (installedProgram) {
      std::string fileKey, longFileName;
      GetFileKeyFromComponentKey(database, fileToRun, fileKey, longFileName);
      std::string program = "[#" + fileKey + "]";
      std::string rowCondition = "($" + std::string(fileToRun) + " = 3)";
      if (!given.empty()) rowCondition = "($" + std::string(fileToRun) + " = 3) AND (" + given + ")";
      AddCustomExecuteRow(database, key.c_str(), longFileName.c_str(), program.c_str(), commandLineArguments,
                          rowCondition.c_str(), runTimeType, attributes);
    } else {
      std::string name = std::string(fileToRun) + " " + commandLineArguments;
      AddCustomExecuteRow(database, key.c_str(), name.c_str(), fileToRun, commandLineArguments, given.c_str(),
                          runTimeType, attributes);
    }
  }

  std::string c = IsEmpty(conditionOverride) ? given : conditionOverride;
  std::string launched = "NOT " + std::string(LaunchedProperty) + " AND NOT " + UninstLaunchedProperty;
  std::string kitCondition = c.empty() ? launched : "(" + c + ") AND (" + launched + ")";
  const DistKit& kit = GetDistKit();
  int result =
      installedProgram
          ? kit.zmdkRunInstalledProgram(fileToRun, commandLineArguments, kitCondition.c_str(), runFlags, runTimeType)
          : kit.zmdkRunExistingProgram(fileToRun, commandLineArguments, kitCondition.c_str(), runFlags, runTimeType);
  if (result != 0) VornToolbox::ReportToolFailure("zmdkRunXXXProgram", result);
}

// Schedules a registration after installation and an unregistration on removal. An executable is
// run with its own switches, while any other file goes through msiexec, whose /y and /z options
// register and unregister a module.
void BuildDeveloperPart::RegisterActiveXServer(const char* componentKey) {
  MsiExceptionReporter reporter;
  if (IsEmpty(componentKey))
    VornToolbox::ReportError(VornToolbox::InternalToolError, "%s was passed an empty component key!",
                             "KVX::BuildDeveloperPart::RegisterActiveXServer");
  std::string fileKey, longFileName;
  GetFileKeyFromComponentKey(KitDatabase(), componentKey, fileKey, longFileName);
  std::string extension = InPlace(longFileName, VornToolbox::ExtractFileExtension);
  if (VornToolbox::CompareNoCase(extension, "EXE") == 0) {
    // The conditions can stay empty because RunProgramImpl adds the component test to the row
    // itself for an installed program.
    RunInstalledProgram(componentKey, "/RegServer", "", "", IgnoreExitCode, RunAfterInstall);
    RunInstalledProgram(componentKey, "/UnregServer", "", "", IgnoreExitCode, RunOnRemove);
    return;
  }
  const std::string key = componentKey;
  // Action state 3 is a local installation and 2 is a removal. For an existing program
  // RunProgramImpl adds no component test, so it has to be supplied here.
  const std::string installed = "($" + key + " = 3)", removed = "($" + key + " = 2)";
  // The SystemFolder property ends with a backslash, so none is written before the file name. The
  // quotes keep a path with spaces in one piece.
  const char* const msiexec = "\"[SystemFolder]msiexec.exe\"";
  std::string registration = "/y \"[#" + fileKey + "]\"", unregistration = "/z \"[#" + fileKey + "]\"";
  RunExistingProgram(msiexec, registration.c_str(), installed.c_str(), installed.c_str(), IgnoreExitCode,
                     RunAfterInstall);
  // The two conditions differ here: the row keeps the installed test, while the kit's action gets
  // the removal test through the override.
  RunExistingProgram(msiexec, unregistration.c_str(), installed.c_str(), removed.c_str(), IgnoreExitCode, RunOnRemove);
}

}  // namespace KVX
