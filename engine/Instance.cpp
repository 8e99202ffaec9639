#include "engine/Instance.h"

#include <mutex>
#include <new>

#include "toolbox/ErrorContext.h"
#include "toolbox/Errors.h"
#include "toolbox/Log.h"
#include "toolbox/VersionString.h"

namespace KVX {

const char* const ApiVersion = "1.2";

namespace {

// Written by the call's thread under instanceLock; read by the exports of a
// second thread under it, so that a deletion never meets a reader.
std::atomic<Instance*> instance{nullptr};
std::mutex instanceLock;

// The export that holds the ExclusiveCall; null while none runs.
std::atomic<const char*> runningCall{nullptr};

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

void Instance::SetState(int32_t value) {
  if (value >= 0)
    state_.fetch_or(static_cast<uint32_t>(value), std::memory_order_release);
  else
    state_.fetch_and(~static_cast<uint32_t>(value) & 0x7FFFFFFFu, std::memory_order_release);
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

bool Instance::CheckOrder(int32_t bits, bool fatal) { return CheckOrderOf(GetState(), bits, fatal); }

bool CheckOrderOf(uint32_t word, int32_t bits, bool fatal) {
  uint32_t mask = static_cast<uint32_t>(bits) & ~static_cast<uint32_t>(NotAfter);
  uint32_t present = word & mask;
  bool notAfter = (static_cast<uint32_t>(bits) & NotAfter) != 0;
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

bool IsInitialized() { return instance.load(std::memory_order_acquire) != nullptr; }

namespace {

[[noreturn]] void ReportNoInstance() {
  VornToolbox::ReportError(VornToolbox::UnknownInternalError, "Error in %s - KVX static instance is not initialized!",
                           "KVX::GetInstance");
  throw VornToolbox::VornOutput::PrivateException();
}

}  // namespace

Instance& GetInstance() {
  Instance* p = instance.load(std::memory_order_acquire);
  if (!p) ReportNoInstance();
  return *p;
}

void CheckInstanceOpen() {
  bool exists = false;
  uint32_t word = 0;
  {
    std::lock_guard<std::mutex> lock(instanceLock);
    if (Instance* p = instance.load(std::memory_order_acquire)) {
      exists = true;
      word = p->GetState();
    }
  }
  if (!exists) ReportNoInstance();
  if (!CheckOrderOf(word, CommonOpen, true)) throw VornToolbox::VornOutput::PrivateException();
}

ExclusiveCall::ExclusiveCall(const char* exportName) {
  if (!exportName) return;
  const char* expected = nullptr;
  held_ = runningCall.compare_exchange_strong(expected, exportName, std::memory_order_acq_rel);
  if (!held_) running_ = expected;
}

ExclusiveCall::~ExclusiveCall() {
  if (held_) runningCall.store(nullptr, std::memory_order_release);
}

void CreateInstance(const char* apiVersion) {
  VORN_GUARD("Error in %s. KVX API Version parameter: %s; Actual KVX API Version: %s", "KVX::CreateInstance",
             apiVersion ? apiVersion : "(null)", ApiVersion);
  if (!apiVersion || !*apiVersion) {
    VornToolbox::ReportError(VornToolbox::ImproperCall, "     KVX API Version parameter cannot be empty!");
    return;
  }
  VornToolbox::VersionString version(apiVersion);
  if (version.Compare("1.2") < 0) {
    VornToolbox::ReportError(VornToolbox::ImproperCall, "     KVX API Version parameter is too low!");
    return;
  }
  if (version.Compare("2.0") >= 0) {
    VornToolbox::ReportError(VornToolbox::ImproperCall, "     KVX API Version parameter is too high!");
    return;
  }
  if (IsInitialized()) {
    VornToolbox::ReportError(VornToolbox::UnknownInternalError, "     KVX static instance already initialized!");
    return;
  }
  Instance* created = new (std::nothrow) Instance;
  if (!created) {
    VornToolbox::ReportError(VornToolbox::OutOfMemory, "     operator new returned NULL - out of memory!!");
    return;
  }
  std::lock_guard<std::mutex> lock(instanceLock);
  instance.store(created, std::memory_order_release);
}

void DestroyInstance() {
  Instance* gone;
  {
    std::lock_guard<std::mutex> lock(instanceLock);
    gone = instance.exchange(nullptr, std::memory_order_acq_rel);
  }
  delete gone;
}

const char* GetStateFunctionName(int32_t bit) {
  for (auto& s : stateNames)
    if (s.bit == static_cast<uint32_t>(bit)) return s.name;
  VornToolbox::ReportError(VornToolbox::InternalError, "WARNING: Missing state function for state value %u!",
                           static_cast<unsigned>(bit));
  return "";
}

}  // namespace KVX
