/*
 * Sends look-ups of the builder table through one switchable pointer, which starts out null and so
 * selects the linked functions.
 */
#include "engine/VornBuilderApi.h"

namespace KVX {

namespace {

// Filled by position, so the order must follow the struct's fields: two functions of the same type
// swapped here would still compile.
const VornBuilderApi linked = {
    ::WBOpen,
    ::WBSetDistOutputRoot,
    ::WBSetDistGUID,
    ::WBSetDistVersion,
    ::WBSetDistIniTemplatePath,
    ::WBSetEULAOutputRoot,
    ::WBSetEULAInputRoot,
    ::WBSetDistExeSourcePath,
    ::WBSetMergedOutputPath,
    ::WBSetMergedName,
    ::WBSetMergedLanguage,
    ::WBSetMergedDefaultLanguage,
    ::WBSetProductInfo,
    ::WBSetFeatureState,
    ::WBSetPropertyValue,
    ::WBSetVolumeLabelDefault,
    ::WBSetDiskLabelDefault,
    ::WBSetVolumeMarkName,
    ::WBBuild,
    ::WBClose,
};

const VornBuilderApi* replacement = nullptr;

}  // namespace

const VornBuilderApi& LinkedVornBuilder() { return linked; }

const VornBuilderApi& GetVornBuilder() { return replacement ? *replacement : linked; }

// Keeps the pointer, not a copy, so the table must outlive its use; passing the result back
// restores the earlier state.
const VornBuilderApi* SetVornBuilder(const VornBuilderApi* api) {
  const VornBuilderApi* previous = replacement;
  replacement = api;
  return previous;
}

}  // namespace KVX
