// The one object behind the exported functions, and its call-order word.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "engine/BuildDeveloperPart.h"
#include "engine/BuildDistribution.h"
#include "engine/Common.h"
#include "engine/Config.h"
#include "engine/DistributionBuildList.h"
#include "engine/FlavorChoice.h"
#include "engine/ProductInfoList.h"
#include "engine/ProductInfoZULSupport.h"
#include "engine/ProductPreview.h"

namespace KVX {

// Bits of the call-order word. NotAfter is never stored: ORed into a check it
// asks that the bit be clear; ORed into a change it clears the bit.
enum StateBit : uint32_t {
  CommonOpen = 0x00000001,
  ProdInfoListOpen = 0x00000020,
  ZULConfigFilesSet = 0x00000040,
  PreviewDone = 0x00000080,
  BuildDirSet = 0x00000400,
  DistBuildListOpen = 0x00008000,
  BuildDevPartOpen = 0x00100000,
  BuildDevPartFileNamesSet = 0x00200000,
  BuildDevPartClosed = 0x00400000,
  BuildDistOpen = 0x02000000,
  DistCopyListOpen = 0x10000000,
  NotAfter = 0x80000000,
};

// The interface version this library implements.
extern const char* const ApiVersion;

class Instance {
 public:
  Instance() = default;
  ~Instance();
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  // value >= 0 sets its bits; a value with NotAfter clears the others.
  void SetState(int32_t value);
  // True when the order holds; a fatal check raises -31 instead of false.
  bool CheckOrder(int32_t bits, bool fatal);
  uint32_t GetState() const { return state_.load(std::memory_order_acquire); }
  // Whether a list of the instance (the preview, the build list) holds
  // products of the catalogue; holder names it.
  bool CatalogueInUse(std::string* holder) const;

  Config config;
  Common common;
  ProductInfoList productInfoList;
  ProductInfoZULSupport productInfoZULSupport;
  // After the catalogue, so that both die before the products they point to.
  ProductPreview preview;
  DistributionBuildList distributionBuildList;
  BuildDeveloperPart buildDevPart;
  // Last: its copy list holds product builds of the catalogue's products.
  BuildDistribution buildDist;
  DependentProductsRoom dependentProductsRoom;

 private:
  // Read by the exports of a second thread while the call's thread changes it.
  std::atomic<uint32_t> state_{0};
};

// The order check of CheckOrder on a given call-order word.
bool CheckOrderOf(uint32_t word, int32_t bits, bool fatal);

bool IsInitialized();
// The instance; -41 when there is none.
Instance& GetInstance();
// For the exports meant for a second thread: raises -41 when there is no
// instance and -31 when it is not open, as GetInstance and the check of
// CommonOpen do, and keeps no hold on the instance, which the call's thread
// may delete the moment this returns.
void CheckInstanceOpen();

// One exported call at a time: the exports other than the three meant for a
// second thread hold this for their run. A call made while another runs (on
// another thread, or from a progress callback) is refused with -31 and
// touches nothing of the running call.
class ExclusiveCall {
 public:
  // A null name takes nothing (Held() is false).
  explicit ExclusiveCall(const char* exportName);
  ~ExclusiveCall();
  ExclusiveCall(const ExclusiveCall&) = delete;
  ExclusiveCall& operator=(const ExclusiveCall&) = delete;

  bool Held() const { return held_; }
  // The name of the export that was running when this one was refused.
  const char* RunningCall() const { return running_; }

 private:
  bool held_ = false;
  const char* running_ = nullptr;
};
// Checks the caller's interface version and creates the instance.
void CreateInstance(const char* apiVersion);
void DestroyInstance();
// The name of the step that sets a bit, as the messages print it.
const char* GetStateFunctionName(int32_t bit);

}  // namespace KVX
