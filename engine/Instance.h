// The one object behind the exported functions, and its call-order word.
#pragma once

#include <cstdint>
#include <string>

#include "engine/BuildDeveloperPart.h"
#include "engine/BuildDistribution.h"
#include "engine/Common.h"
#include "engine/Config.h"
#include "engine/DistributionBuildList.h"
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
  uint32_t GetState() const { return state_; }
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

 private:
  uint32_t state_ = 0;
};

bool IsInitialized();
// The instance; -41 when there is none.
Instance& GetInstance();
// Checks the caller's interface version and creates the instance.
void CreateInstance(const char* apiVersion);
void DestroyInstance();
// The name of the step that sets a bit, as the messages print it.
const char* GetStateFunctionName(int32_t bit);

}  // namespace KVX
