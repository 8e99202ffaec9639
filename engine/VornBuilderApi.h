// The distribution builder library (WB*) as one table of its functions. The
// library is linked; a test puts a table of its own in its place.
#pragma once

#include "kits/builder/VornBuilder.h"

namespace KVX {

// One field per function, named and typed as the library's header declares it.
#define KVX_WB_FUNCTION(name) decltype(&::name) name
struct VornBuilderApi {
  KVX_WB_FUNCTION(WBOpen);
  KVX_WB_FUNCTION(WBSetDistOutputRoot);
  KVX_WB_FUNCTION(WBSetDistGUID);
  KVX_WB_FUNCTION(WBSetDistVersion);
  KVX_WB_FUNCTION(WBSetDistIniTemplatePath);
  KVX_WB_FUNCTION(WBSetEULAOutputRoot);
  KVX_WB_FUNCTION(WBSetEULAInputRoot);
  KVX_WB_FUNCTION(WBSetDistExeSourcePath);
  KVX_WB_FUNCTION(WBSetMergedOutputPath);
  KVX_WB_FUNCTION(WBSetMergedName);
  KVX_WB_FUNCTION(WBSetMergedLanguage);
  KVX_WB_FUNCTION(WBSetMergedDefaultLanguage);
  KVX_WB_FUNCTION(WBSetProductInfo);
  KVX_WB_FUNCTION(WBSetFeatureState);
  KVX_WB_FUNCTION(WBSetPropertyValue);
  KVX_WB_FUNCTION(WBSetVolumeLabelDefault);
  KVX_WB_FUNCTION(WBSetDiskLabelDefault);
  KVX_WB_FUNCTION(WBSetVolumeMarkName);
  KVX_WB_FUNCTION(WBBuild);
  KVX_WB_FUNCTION(WBClose);
};
#undef KVX_WB_FUNCTION

// The library's own table.
const VornBuilderApi& LinkedVornBuilder();
// The table in use.
const VornBuilderApi& GetVornBuilder();
// Puts `api` in place of the table in use (null: back to the library's) and
// returns the one it replaces (null when that was the library's).
const VornBuilderApi* SetVornBuilder(const VornBuilderApi* api);

}  // namespace KVX
