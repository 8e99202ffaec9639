/*
 * Holds the library's single Instance in a file-local pointer, creates it after checking the
 * caller's interface version, and hands it out by reference. CreateInstance must have succeeded
 * before GetInstance is used; DestroyInstance deletes the object and resets the pointer, so that a
 * new one can be created. The object also keeps a word of state bits that SetState changes and
 * CheckOrder tests, which is how calls out of order are refused or logged. GetStateFunctionName
 * turns a bit into the function name that these messages print.
 */
#include "engine/Instance.h"

#include <new>

#include "toolbox/ErrorContext.h"
#include "toolbox/Errors.h"
#include "toolbox/Log.h"
#include "toolbox/VersionString.h"

namespace KVX {

const char* const ApiVersion = "1.2";

namespace {

Instance* instance = nullptr;

struct StateName {
  uint32_t bit;
  const char* name;
};
// GetStateFunctionName finds a name only by an exact match, so a bit that CheckOrder is to report
// needs its own row here.
constexpr StateName stateNames[] = {
    {CommonOpen, "KVXCommon_Open"},
    {ProdInfoListOpen, "KVXProdInfoList_Open"},
    {ZULConfigFilesSet, "KVXProdInfoZULSupport_SetConfigFiles"},
    {PreviewDone, "KVXProdPreview_AddProductDone"},
    {BuildDirSet, "KVXConfig_SetBuildDir"},
    {DistBuildListOpen, "KVXDistBuildList_Open"},
    {BuildDevPartOpen, "KVXBuildDevPart_Open"},
    {BuildDevPartFileNamesSet, "KVXBuildDevPart_SetFileNames"},
    {BuildDevPartClosed, "KVXBuildDevPart_Close"},
    {BuildDistOpen, "KVXBuildDist_Open"},
    {DistCopyListOpen, "KVXDistCopyList_Open"},
};

}  // namespace

// The installer mutex is given up with the instance at the latest.
Instance::~Instance() { ReleaseInstallerMutex(); }

// The sign of value is the NotAfter bit. For 0x80000020 the complement 0x7FFFFFDF clears 0x20 and
// leaves the other bits; the last mask keeps the top bit out of the stored word.
void Instance::SetState(int32_t value) {
  if (value >= 0)
    state_ |= static_cast<uint32_t>(value);
  else
    state_ &= ~static_cast<uint32_t>(value) & 0x7FFFFFFFu;
}

bool Instance::CatalogueInUse(std::string* holder) const {
  const char* name = nullptr;
  if (preview.HoldsProducts())
    name = "the selection preview";
  else if (distributionBuildList.GetCount() > 0)
    name = "the distribution build list";
  if (!name) return false;
  if (holder) *holder = name;
  return true;
}

bool Instance::CheckOrder(int32_t bits, bool fatal) {
  uint32_t mask = static_cast<uint32_t>(bits) & ~static_cast<uint32_t>(NotAfter);
  uint32_t present = state_ & mask;
  bool notAfter = (static_cast<uint32_t>(bits) & NotAfter) != 0;
  // With state 0x21, a check of 0x20 holds because the bit is present, and a check of 0x80000020
  // fails for the same reason.
  bool holds = notAfter ? present != mask : present == mask;
  if (holds) return true;
  const char* name = GetStateFunctionName(static_cast<int32_t>(mask));
  if (fatal)
    VornToolbox::ReportError(VornToolbox::IncorrectCallOrder,
                             notAfter ? "Function cannot be called after %s" : "Function cannot be called before %s",
                             name);
  // Not fatal, or the report was already running and the raise returned.
  VornToolbox::AddMessageToDebugLog(
      notAfter ? "WARNING: Function should not be called after %s" : "WARNING: Function should not be called before %s",
      name);
  return false;
}

bool IsInitialized() { return instance != nullptr; }

Instance& GetInstance() {
  if (!instance)
    VornToolbox::ReportError(VornToolbox::UnknownInternalError, "Error in %s - KVX static instance is not initialized!",
                             "KVX::GetInstance");
  // ReportError can return while another report is running; the throw then keeps a null pointer
  // from being dereferenced.
  if (!instance) throw VornToolbox::VornOutput::PrivateException();
  return *instance;
}

void CreateInstance(const char* apiVersion) {
  VORN_GUARD("Error in %s. KVX API Version parameter: %s; Actual KVX API Version: %s", "KVX::CreateInstance",
             apiVersion ? apiVersion : "(null)", ApiVersion);
  if (!apiVersion || !*apiVersion) {
    VornToolbox::ReportError(VornToolbox::ImproperCall, "     KVX API Version parameter cannot be empty!");
    return;
  }
  VornToolbox::VersionString version(apiVersion);
  // Accepts versions from 1.2 up to but not including 2.0, so 1.9 passes and 1.1 does not.
  if (version.Compare("1.2") < 0) {
    VornToolbox::ReportError(VornToolbox::ImproperCall, "     KVX API Version parameter is too low!");
    return;
  }
  if (version.Compare("2.0") >= 0) {
    VornToolbox::ReportError(VornToolbox::ImproperCall, "     KVX API Version parameter is too high!");
    return;
  }
  if (instance) {
    VornToolbox::ReportError(VornToolbox::UnknownInternalError, "     KVX static instance already initialized!");
    return;
  }
  instance = new (std::nothrow) Instance;
  if (!instance)
    VornToolbox::ReportError(VornToolbox::OutOfMemory, "     operator new returned NULL - out of memory!!");
}

void DestroyInstance() {
  delete instance;
  // Cleared only after the delete, so GetInstance still works for code run by the destructor.
  instance = nullptr;
}

const char* GetStateFunctionName(int32_t bit) {
  for (auto& s : stateNames)
    if (s.bit == static_cast<uint32_t>(bit)) return s.name;
  VornToolbox::ReportError(VornToolbox::InternalError, "WARNING: Missing state function for state value %u!",
                           static_cast<unsigned>(bit));
  return "";
}

}  // namespace KVX
