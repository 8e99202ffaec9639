/*
 * Checks and keeps the settings a build starts from: languages, folders, license, launch
 * conditions and dialog texts. Most folder and file setters convert the path and throw on an error
 * before they store it, so a rejected path leaves the earlier value. The language setters learn
 * what is supported by trying to load something, then replace the error of a failed try with their
 * own. The template search uses the folders kept here, so those must be set before the
 * distribution language.
 */
#include "engine/Config.h"

#include <cstring>

#include "engine/Instance.h"
#include "engine/Paths.h"
#include "resources/StringIds.h"
#include "toolbox/DynamicLibrary.h"
#include "toolbox/ErrorContext.h"
#include "toolbox/Errors.h"
#include "toolbox/Log.h"
#include "toolbox/Strings.h"

namespace KVX {

namespace {

constexpr size_t MaxPath = 260;
// Room the deployment needs below the build directory.
constexpr size_t BuildDirReserve = 2 + 12 + 8;

// Forgets an error recorded by a probe whose failure is only an answer.
void DiscardRecordedError() {
  VornToolbox::VornOutput* out = VornToolbox::GetOutput();
  // Held over both queues and the code, so that another thread taking this lock does not see them
  // half cleared.
  VornToolbox::CriticalSectionLock lock(out);
  while (!out->IsDebugErrorQueueEmpty()) out->PopDebugErrorMessage();
  while (!out->IsUserErrorQueueEmpty()) out->PopUserErrorMessage();
  out->SetErrorCode(0);
}

// A failed probe: a pending abort wins, anything else is forgotten.
void AfterFailedProbe() {
  // An abort must be looked for before the discard, which sets the error code back to 0. It is
  // then reported again without the messages the probe left behind.
  if (VornToolbox::GetErrorCode() == VornToolbox::AbortRequested || VornToolbox::IsAbortRequested()) {
    DiscardRecordedError();
    VornToolbox::ReportErrorCode(VornToolbox::AbortRequested);
    return;
  }
  DiscardRecordedError();
}

bool CheckDialogIndex(int index) {
  if (index >= 0 && index <= 5) return true;
  VornToolbox::ReportError(VornToolbox::ImproperCall,
                           "     Index is invalid. Directory Dialog index must be between 0 and 5");
  return false;
}

// The old text is erased first, so a null or empty text removes the entry. An invalid index
// changes nothing.
void SetDialogText(std::map<int, std::string>& texts, int index, const char* text) {
  if (!CheckDialogIndex(index)) return;
  texts.erase(index);
  if (text && *text) texts[index] = text;
}

// A text that was never set and an invalid index both give an empty string; the latter also
// reports an error. Looking up with find adds no entry.
std::string GetDialogText(const std::map<int, std::string>& texts, int index) {
  if (!CheckDialogIndex(index)) return std::string();
  auto it = texts.find(index);
  return it == texts.end() ? std::string() : it->second;
}

}  // namespace

void Config::SetDeveloperLanguage(uint16_t languageId) {
  bool supported = false;
  // An exception here only means that the language is missing: it is swallowed and supported stays
  // false.
  try {
    uint32_t size = 0;
    // No buffer is passed, because only whether the string can be found in this language matters.
    VornToolbox::LoadStringFromResource(VornToolbox::GetOwnModuleHandle(), StringId::ProgressLoadingProducts, nullptr,
                                        &size, languageId);
    supported = VornToolbox::GetErrorCode() == 0;
  } catch (...) {
  }
  if (!supported) {
    AfterFailedProbe();
    VornToolbox::ReportError(VornToolbox::ImproperCall,
                             "The KVX does not have support for developer language LANGID %u.",
                             static_cast<unsigned>(languageId));
    return;
  }
  // Reached only for a supported language, so a refused one leaves the toolbox's language and code
  // page and the member as they were.
  VornToolbox::SetLanguage(languageId);
  VornToolbox::SetBstrCodePage(VornToolbox::GetCodePageForLangId(languageId));
  developerLanguage = languageId;
}

void Config::SetDistributionLanguage(uint16_t languageId) {
  // Must be set before the probe, because GetMsiTemplatePath builds the file name from this
  // member.
  distributionLanguage = languageId;
  bool found = false;
  try {
    std::string path;
    GetMsiTemplatePath(path);
    found = VornToolbox::GetErrorCode() == 0;
  } catch (...) {
  }
  if (!found) {
    // Unlike the developer language, a refused value does not bring back the earlier one but falls
    // to 9. This is done before the reports below, which may throw.
    distributionLanguage = 9;
    AfterFailedProbe();
    VornToolbox::ReportError(VornToolbox::ImproperCall,
                             "The KVX does not have support for distribution language LANGID %u.",
                             static_cast<unsigned>(languageId));
  }
}

void Config::SetBuildDir(const char* directory) {
  // The reserve is 2 + 12 + 8 = 22, so a directory of 238 characters still passes and one of 239
  // is refused. The length is that of the caller's text, before conversion.
  if (directory && std::strlen(directory) + BuildDirReserve > MaxPath) {
    VornToolbox::ReportErrorByResourceId(VornToolbox::ImproperCall, StringId::BuildPathTooLong,
                                         static_cast<int>(MaxPath), directory);
    return;
  }
  std::string path = MakeDirectoryPath(directory);
  VornToolbox::ThrowIfError();
  // Every output lands under it: a relative folder would follow the process's
  // working directory.
  if (!VornToolbox::StrictPath(path.c_str(), VornToolbox::StrictPath::KindDirectory).IsAbsolute())
    VornToolbox::ReportError(VornToolbox::ImproperCall, "     The build directory must be an absolute path: %s",
                             directory);
  buildDir_ = path;
  // This mark is what GetBuildDir asks for, so it is set only once the directory is stored.
  GetInstance().SetState(BuildDirSet);
}

void Config::SetDataDirectory(const char* directory) {
  std::string path = MakeDirectoryPath(directory);
  VornToolbox::ThrowIfError();
  dataDirectory_ = path;
}

void Config::SetCallerModuleDirectory(const char* directory) {
  std::string path = MakeDirectoryPath(directory);
  VornToolbox::ThrowIfError();
  callerModuleDirectory_ = path;
}

// Asking before SetBuildDir has succeeded is an error of call order, not an empty answer.
const std::string& Config::GetBuildDir() const {
  GetInstance().CheckOrder(BuildDirSet, true);
  return buildDir_;
}

void Config::GetMsiTemplatePath(std::string& out) const {
  // Declared ahead of the guard that is given its text, so that the text lives through the guard's
  // scope.
  std::string reason;
  VornToolbox::Format(reason,
                      "Cannot build a distribution with LANGID %u. There is no dev part template for that language.",
                      static_cast<unsigned>(distributionLanguage));
  VORN_GUARD("Error in %s: %s", "KVX::Config::GetMsiTemplatePath", reason.c_str());
  std::string name;
  // The number is padded to four digits: 1033 gives RIZerurodi1033.msi and 9 gives
  // RIZerurodi0009.msi.
  VornToolbox::Format(name, "RIZerurodi%04d.msi", static_cast<int>(distributionLanguage));
  GetKVXSourceFilePath(name.c_str(), out, false);
}

// The caller's module directory is searched before the data directory, so a file there wins over
// one of the same name. A directory that is not set is skipped. With optional set, a missing file
// is told only by an empty out.
void Config::GetKVXSourceFilePath(const char* fileName, std::string& out, bool optional) const {
  VORN_GUARD(StringId::ErrorFindingFile, fileName ? fileName : "");
  VORN_GUARD(StringId::FoldersSearched, callerModuleDirectory_.c_str(), dataDirectory_.c_str());
  VORN_GUARD("Error in %s.", "KVX::Config::GetKVXSourceFilePath");
  out = JoinPath(callerModuleDirectory_, fileName);
  if (!callerModuleDirectory_.empty() && FileExists(out)) return;
  out = JoinPath(dataDirectory_, fileName);
  if (!dataDirectory_.empty() && FileExists(out)) return;
  // Otherwise out would still hold the last path tried, and a caller with optional set would take
  // it for a find.
  out.clear();
  if (!optional)
    VornToolbox::ReportError(VornToolbox::InternalError, "File not found.");
}

void Config::SetCustomLicense(const char* path) {
  // Null or empty removes the license set earlier and is no error.
  if (!path || !*path) {
    customLicense.clear();
    return;
  }
  std::string file = MakeFilePath(path);
  VornToolbox::ThrowIfError();
  customLicense = file;
}

void Config::AddLaunchCondition(const char* condition, const char* description) {
  // Null arguments are replaced for the message, since they are checked only after this line and
  // may not be formatted with %s.
  VORN_GUARD("Error in %s. Condition: '%s'; Description: '%s'", "KVX::Config::AddLaunchCondition",
             condition ? condition : "(null)", description ? description : "(null)");
  if (!condition || !*condition || !description || !*description) {
    VornToolbox::ReportError(VornToolbox::ImproperCall, "     Condition and description cannot be empty.");
    return;
  }
  // Kept in the order added, duplicates included; GetLaunchCondition's index counts in this order.
  launchConditions_.emplace_back(condition, description);
}

void Config::GetLaunchCondition(int index, std::string& condition, std::string& description) const {
  VORN_GUARD("Error in %s. Index: %d", "KVX::Config::GetLaunchCondition", index);
  // With three conditions the valid indexes are 0 to 2. For others both outputs stay as the caller
  // passed them.
  if (index < 0 || index >= GetLaunchConditionCount()) {
    VornToolbox::ReportError(VornToolbox::ImproperCall, "     Index is invalid. Launch condition count = %d",
                             GetLaunchConditionCount());
    return;
  }
  condition = launchConditions_[index].first;
  description = launchConditions_[index].second;
}

// Infos and strings lie in two separate maps under the same indexes 0 to 5, so setting one leaves
// the other alone.
void Config::SetDirectoryDlgInfo(int index, const char* text) {
  VORN_GUARD("Error in %s. Index: %d", "KVX::Config::SetDirectoryDlgInfo", index);
  SetDialogText(directoryDlgInfos_, index, text);
}

void Config::SetDirectoryDlgString(int index, const char* text) {
  VORN_GUARD("Error in %s. Index: %d", "KVX::Config::SetDirectoryDlgString", index);
  SetDialogText(directoryDlgStrings_, index, text);
}

std::string Config::GetDirectoryDlgInfo(int index) const {
  VORN_GUARD("Error in %s. Index: %d", "KVX::Config::GetDirectoryDlgInfo", index);
  return GetDialogText(directoryDlgInfos_, index);
}

std::string Config::GetDirectoryDlgString(int index) const {
  VORN_GUARD("Error in %s. Index: %d", "KVX::Config::GetDirectoryDlgString", index);
  return GetDialogText(directoryDlgStrings_, index);
}

// Stored as given, without the conversion that SetCustomLicense makes; null becomes an empty text.
void Config::SetReadme(const char* path) { readme_ = path ? path : ""; }

}  // namespace KVX
