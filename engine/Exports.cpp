// The exported functions of the Common, Config, ProdInfoList, ProdInfo,
// ProdInfoZULSupport, ProdPreview, DistBuildList, BuildDevPart, BuildDist and
// DistCopyList families. Each runs the frame: clear a stale abort, guard
// naming the export, empty the VARIANT outputs, find the instance, check the
// call order, forward, write the outputs, turn a pending abort into -100;
// nothing but the result leaves.
#include <initializer_list>
#include <string>

#include "KvxCommon.h"
#include "engine/Common.h"
#include "engine/Instance.h"
#include "resources/StringIds.h"
#include "toolbox/ErrorContext.h"
#include "toolbox/Errors.h"
#include "toolbox/ExceptionTranslator.h"
#include "toolbox/Files.h"
#include "toolbox/Log.h"
#include "toolbox/Strings.h"
#include "toolbox/VersionString.h"

namespace {

using VornToolbox::ErrorCode;

// Chooses how RunExport treats aborts, exclusivity and failures. Standard is the strictest: it
// runs alone, clears an old abort on entry and reports a new one at the end. Each other kind
// relaxes one part of that for exports whose timing or return type needs it.
enum FrameKind {
  Standard,
  // Callable from another thread during a long call: neither clears nor
  // reports an abort.
  Concurrent,
  // Returns 0 on failure; the error is reported all the same.
  ZeroOnFailure,
  // Clears a stale abort but reports none at the end.
  NoAbortCheck,
};

// A call refused because another runs: -31 naming the running export. When
// this thread is already building a report (a callback called from inside a
// failing step), that report is left alone and only the debug log hears.
int RefuseWhileRunning(const char* name, const char* running) {
  static const char* const message = "Function %s cannot be called while %s is running";
  try {
    // A nonzero code means that a report is in progress on the outer call. Reporting a second
    // error would mix into it, so the refusal is passed back by return value alone.
    if (VornToolbox::GetErrorCode() != 0) {
      VornToolbox::AddMessageToDebugLog(message, name, running);
      return VornToolbox::IncorrectCallOrder;
    }
    VORN_GUARD("Error in KVX API function: %s", name);
    // Reporting and throwing inside the guard sends the refusal through HandleException like any
    // other failure, so the caller gets its code the usual way. The return after the handler
    // covers the case where nothing was thrown.
    VornToolbox::ReportError(VornToolbox::IncorrectCallOrder, message, name, running);
    VornToolbox::ThrowIfError();
  } catch (...) {
    return VornToolbox::HandleException();
  }
  return VornToolbox::IncorrectCallOrder;
}

// The common frame of the exports: body does the work and returns the result, and anything it
// throws becomes a return code here, so no C++ exception crosses the C interface. Bodies can
// therefore throw freely and need no cleanup code for the call order or the abort state.
template <class F>
int RunExport(const char* name, FrameKind kind, std::initializer_list<VARIANT*> outputs, F body) {
  // Comes before the exclusivity test, so even a refused call leaves its outputs in a defined,
  // empty state. A VARIANT that is also an input must not be listed in outputs, or its value would
  // be gone before body reads it.
  for (VARIANT* v : outputs) VornToolbox::InitVariant(v);
  // The concurrent exports run beside the call; every other one runs alone.
  KVX::ExclusiveCall call(kind == Concurrent ? nullptr : name);
  if (kind != Concurrent && !call.Held()) {
    ErrorCode code = RefuseWhileRunning(name, call.RunningCall());
    return kind == ZeroOnFailure ? 0 : code;
  }
  try {
    // A concurrent export must not do this: it would wipe out an abort just requested for the call
    // running beside it.
    if (kind != Concurrent) VornToolbox::ClearAbort();
    VORN_GUARD("Error in KVX API function: %s", name);
    int result = 0;
    // The recovery helper runs a callable and hands back no value here, so the result travels
    // through the captured variable. If the body does not finish, the value is not used, because
    // control reaches the handler instead.
    auto run = [&] { result = body(); };
    VornToolbox::RunWithStackOverflowRecovery(run);
    // Runs after the body, so an abort that arrived during the last step still counts: the body's
    // result is then dropped in favour of the abort code, even when the work itself succeeded.
    if (kind == Standard || kind == ZeroOnFailure) VornToolbox::CheckAbort();
    return result;
  } catch (...) {
    ErrorCode code = VornToolbox::HandleException();
    return kind == ZeroOnFailure ? 0 : code;
  }
}

// A fatal check that the step's bit is set, or with NotAfter clear.
void RequireOrder(int32_t bits) {
  if (!KVX::GetInstance().CheckOrder(bits, true)) throw VornToolbox::VornOutput::PrivateException();
}

// Builds the argument for RequireOrder that demands a clear bit. RequireOrder(NotSet(x)) passes
// while step x has not been taken, RequireOrder(x) once it has.
int32_t NotSet(KVX::StateBit bit) { return static_cast<int32_t>(KVX::NotAfter | bit); }

// The instance, open (CommonOpen set).
KVX::Instance& OpenInstance() {
  // Used by most bodies as their first step, also where the returned reference is ignored and just
  // the check matters. The check throws, so what follows it runs on an open instance.
  RequireOrder(KVX::CommonOpen);
  return KVX::GetInstance();
}

// The catalogue, open (ProdInfoListOpen set).
KVX::ProductInfoList& OpenCatalogue() {
  RequireOrder(KVX::ProdInfoListOpen);
  return KVX::GetInstance().productInfoList;
}

// The configuration-import support, with its files set (ZULConfigFilesSet).
KVX::ProductInfoZULSupport& ZulConfigFilesSet() {
  RequireOrder(KVX::ZULConfigFilesSet);
  return KVX::GetInstance().productInfoZULSupport;
}

// The developer part, open (CommonOpen, then `bit`).
KVX::BuildDeveloperPart& DevPart(KVX::StateBit bit) {
  // CommonOpen is tested first, so a caller who has not opened the library gets that order error
  // and not one about the developer part. Passing CommonOpen as the bit asks for no more than an
  // open instance.
  KVX::Instance& instance = OpenInstance();
  RequireOrder(bit);
  return instance.buildDevPart;
}

// The developer part with its database named.
KVX::BuildDeveloperPart& NamedDevPart() { return DevPart(KVX::BuildDevPartFileNamesSet); }

// For the %s arguments of log lines and guards, where a null pointer would be undefined behaviour.
// Calls that do the work still receive the original pointer, so they can tell null from empty.
const char* TextOrEmpty(const char* text) { return text ? text : ""; }

// The distribution builder, open (CommonOpen, then `bit`).
KVX::BuildDistribution& Distribution(KVX::StateBit bit) {
  // The same two-step check as for the developer part. With DistCopyListOpen it gives access to
  // the copy list, which belongs to the same builder object.
  KVX::Instance& instance = OpenInstance();
  RequireOrder(bit);
  return instance.buildDist;
}

}  // namespace

extern "C" {

// Three steps that must not run past a failure: refuse a second open, create the instance, then
// open it. The instance has to exist before common.Open can be reached through it.
KVX_API int _KVXCommon_Open(const char* apiVersion, const char* dataDirectory, const char* callerModuleDirectory) {
  return RunExport("_KVXCommon_Open", Standard, {}, [&] {
    if (KVX::IsInitialized())
      VornToolbox::ReportError(VornToolbox::IncorrectCallOrder, "KVXCommon_Open has already been called!");
    // Ends the call when the report above was made, before CreateInstance could touch the instance
    // that is already there.
    VornToolbox::ThrowIfError();
    KVX::CreateInstance(apiVersion);
    VornToolbox::ThrowIfError();
    KVX::GetInstance().common.Open(dataDirectory, callerModuleDirectory);
    return 0;
  });
}

// Closing when nothing is open succeeds with 0, so a caller may close unconditionally in its
// cleanup path.
KVX_API int _KVXCommon_Close(void) {
  return RunExport("_KVXCommon_Close", Standard, {}, [] {
    if (!KVX::IsInitialized()) return 0;
    try {
      KVX::GetInstance().common.Close();
    } catch (...) {
      // The error is put aside so that the instance is destroyed even when closing fails.
      // ThrowPendingError raises it again afterwards, so the caller still learns of it.
      VornToolbox::DeferException();
    }
    KVX::DestroyInstance();
    VornToolbox::ThrowPendingError();
    return 0;
  });
}

// Runs beside the long call that it is meant to stop, so it neither waits for that call nor is
// refused. The running Standard export reports the abort at its own CheckAbort; this one returns 0
// at once.
KVX_API int _KVXCommon_Abort(void) {
  return RunExport("_KVXCommon_Abort", Concurrent, {}, [] {
    KVX::CheckInstanceOpen();
    KVX::Common::Abort();
    return 0;
  });
}

// Meant for polling from another thread while an export runs. The two numbers and the text are
// fetched under one lock, so they belong to the same moment. Null number pointers are skipped.
KVX_API int _KVXCommon_YWGetProgress(int* value, int* range, VARIANT* message, int* reserved) {
  return RunExport("_KVXCommon_YWGetProgress", Concurrent, {message}, [&] {
    KVX::CheckInstanceOpen();
    uint32_t v = 0, r = 0;
    std::string text;
    {
      // The lock covers just the copy into local variables. The conversion to a VARIANT happens
      // after its release, so the running call is not held up by it.
      VornToolbox::VornOutput* out = VornToolbox::GetOutput();
      VornToolbox::CriticalSectionLock lock(out);
      text = VornToolbox::GetProgress(&v, &r);
    }
    if (value) *value = static_cast<int>(v);
    if (range) *range = static_cast<int>(r);
    if (reserved) *reserved = 0;
    // The result is the conversion's own code, so a failure to build the text shows up even though
    // the numbers have already been written.
    return VornToolbox::ConvertStringToVariant(text, message);
  });
}

// The callback runs inside other exports, which still hold the exclusive call. From within it the
// concurrent exports are usable, while the others are refused with -31.
KVX_API int _KVXCommon_SetCProgressCallback(KVXProgressCallback callback) {
  return RunExport("_KVXCommon_SetCProgressCallback", Standard, {}, [&] {
    OpenInstance();
    KVX::SetProgressCallback(callback);
    return 0;
  });
}

// Hands out one message for each call and is built for a polling loop. Both "message returned" and
// "none left" give 0, so the caller has to look at the VARIANT to know when to stop.
KVX_API int _KVXCommon_GetNextLogMessage(VARIANT* message) {
  return RunExport("_KVXCommon_GetNextLogMessage", Concurrent, {message}, [&] {
    KVX::CheckInstanceOpen();
    std::string text;
    bool found = false;
    {
      VornToolbox::VornOutput* out = VornToolbox::GetOutput();
      VornToolbox::CriticalSectionLock lock(out);
      // The message is copied while the lock is held, because the pointer refers to the log's own
      // storage, which the running call may change as soon as the lock is released.
      if (const char* m = VornToolbox::GetNextUserLogMessage()) {
        text = m;
        found = true;
      }
    }
    // A separate flag is needed because an empty text can also be a real message. With none left
    // the VARIANT is cleared, which is the caller's sign to stop.
    if (!found) {
      if (message) VariantClear(message);
      return 0;
    }
    return VornToolbox::ConvertStringToVariant(text, message);
  });
}

KVX_API int _KVXCommon_SetDebugLogFileName(const char* path) {
  return RunExport("_KVXCommon_SetDebugLogFileName", Standard, {}, [&] {
    OpenInstance().common.SetDebugLogFileName(path);
    return 0;
  });
}

// Any nonzero value switches the log on, so 1 and -1 mean the same. The other flags in this
// interface that are compared with 0 follow the same rule.
KVX_API int _KVXCommon_EnableDebugLog(int enable) {
  return RunExport("_KVXCommon_EnableDebugLog", Standard, {}, [&] {
    OpenInstance().common.EnableDebugLog(enable != 0);
    return 0;
  });
}

KVX_API int _KVXCommon_GenerateGUID(VARIANT* guid) {
  return RunExport("_KVXCommon_GenerateGUID", Standard, {guid}, [&] {
    OpenInstance();
    // A GUID in braces has 38 characters, which with the terminator takes 39 of the 40 bytes.
    char text[40] = "";
    VornToolbox::CreateGuidString(text);
    return VornToolbox::ConvertStringToVariant(text, guid);
  });
}

// Uses one VARIANT for input and output:
KVX_API int _KVXCommon_IncrementProductVersionStr(VARIANT* version) {
  // The VARIANT is read first: it is not emptied on entry.
  return RunExport("_KVXCommon_IncrementProductVersionStr", Standard, {}, [&] {
    OpenInstance();
    std::string text;
    // A conversion failure is returned as its code without throwing, so it reaches the caller but
    // adds no report here.
    if (uint32_t error = VornToolbox::ConvertVariantToString(version, &text)) return static_cast<int>(error);
    VornToolbox::VersionString value(text.c_str());
    bool rolledOver = false;
    // Fails when the text is no usable version. The error is thrown before the VARIANT is touched,
    // so the caller keeps the original value.
    if (!value.Increment(true, &rolledOver)) {
      VornToolbox::ReportErrorByResourceId(VornToolbox::BadInputData, StringId::BadVersionString, text.c_str());
      VornToolbox::ThrowIfError();
    }
    std::string next = value.GetText();
    // A roll-over is not an error: the call goes on with the new version, and the user log shows
    // the old and the new text side by side.
    if (rolledOver) VornToolbox::AddUserLogMessage(StringId::VersionRolledOver, text.c_str(), next.c_str());
    if (!version) return 0;
    // Frees the string that the VARIANT still owns; storing the new one over it would lose that
    // memory. The old text is no longer needed, as both versions are held in local strings.
    VariantClear(version);
    return VornToolbox::ConvertStringToVariant(next, version);
  });
}

// The configuration setters that follow need just an open instance. They are not tied to the
// catalogue, the developer part or the distribution being open.
KVX_API int _KVXConfig_SetDeveloperLanguage(uint16_t languageId) {
  return RunExport("_KVXConfig_SetDeveloperLanguage", Standard, {}, [&] {
    OpenInstance().config.SetDeveloperLanguage(languageId);
    return 0;
  });
}

KVX_API int _KVXConfig_SetDistributionLanguage(uint16_t languageId) {
  return RunExport("_KVXConfig_SetDistributionLanguage", Standard, {}, [&] {
    OpenInstance().config.SetDistributionLanguage(languageId);
    return 0;
  });
}

KVX_API int _KVXConfig_SetBuildDir(const char* directory) {
  return RunExport("_KVXConfig_SetBuildDir", Standard, {}, [&] {
    OpenInstance().config.SetBuildDir(directory);
    return 0;
  });
}

// The mode is stored directly in the configuration and not through a setter, so no range is
// checked at this point.
KVX_API int _KVXConfig_SetBuildMode(int mode) {
  return RunExport("_KVXConfig_SetBuildMode", Standard, {}, [&] {
    OpenInstance().config.buildMode = mode;
    return 0;
  });
}

KVX_API int _KVXConfig_SetDirectoryDlgInfo(int index, const char* info) {
  return RunExport("_KVXConfig_SetDirectoryDlgInfo", Standard, {}, [&] {
    OpenInstance().config.SetDirectoryDlgInfo(index, info);
    return 0;
  });
}

KVX_API int _KVXConfig_SetDirectoryDlgString(int index, const char* text) {
  return RunExport("_KVXConfig_SetDirectoryDlgString", Standard, {}, [&] {
    OpenInstance().config.SetDirectoryDlgString(index, text);
    return 0;
  });
}

KVX_API int _KVXConfig_SetCustomLicense(const char* licenseFile) {
  return RunExport("_KVXConfig_SetCustomLicense", Standard, {}, [&] {
    OpenInstance().config.SetCustomLicense(licenseFile);
    return 0;
  });
}

KVX_API int _KVXConfig_AddLaunchCondition(const char* condition, const char* description) {
  return RunExport("_KVXConfig_AddLaunchCondition", Standard, {}, [&] {
    OpenInstance().config.AddLaunchCondition(condition, description);
    return 0;
  });
}

// Reduces the flag to exactly 1 or 0 before storing it: a caller's 5 is kept as 1.
KVX_API int _KVXConfig_SuppressReboot(int suppress) {
  return RunExport("_KVXConfig_SuppressReboot", Standard, {}, [&] {
    OpenInstance().config.rebootSetting = suppress ? 1 : 0;
    return 0;
  });
}

KVX_API int _KVXConfig_SetReadme(const char* readmeFile) {
  return RunExport("_KVXConfig_SetReadme", Standard, {}, [&] {
    OpenInstance().config.SetReadme(readmeFile);
    return 0;
  });
}

// The instance check comes before the log lines, so a call in the wrong order does not start a
// catalogue section in the debug log.
KVX_API int _KVXProdInfoList_Open(void) {
  return RunExport("_KVXProdInfoList_Open", Standard, {}, [] {
    KVX::Instance& instance = OpenInstance();
    VornToolbox::AddMessageToDebugLog("%s", "");
    VornToolbox::AddMessageToDebugLog("    [PRODLIST]  %s", KVX::LocalTimeText());
    instance.productInfoList.Open();
    return 0;
  });
}

KVX_API int _KVXProdInfoList_Close(void) {
  return RunExport("_KVXProdInfoList_Close", Standard, {}, [] {
    OpenInstance().productInfoList.Close();
    return 0;
  });
}

// Count and error code share the return value. A caller must test for a negative result, such as
// -31 for a closed catalogue, before using it as a loop limit.
KVX_API int _KVXProdInfoList_GetCount(void) {
  return RunExport("_KVXProdInfoList_GetCount", Standard, {}, [] {
    const int count = OpenCatalogue().GetCount();
    VornToolbox::AddMessageToDebugLog("Product Info: Returning product count: %d", count);
    return count;
  });
}

// The index is handed to GetAt without a check of its own, and the entry is used directly. This
// relies on GetAt raising an error for a bad index and not returning null.
KVX_API int _KVXProdInfoList_GetItemId(int index, VARIANT* productId) {
  return RunExport("_KVXProdInfoList_GetItemId", Standard, {productId}, [&] {
    const KVX::ProductInfo* product = OpenCatalogue().GetAt(index);
    return VornToolbox::ConvertStringToVariant(product->productID, productId);
  });
}

// The catalogue must be open, since the path is set on the product's record there. The log line is
// written before the change, so a failing attempt can be seen in the debug log too.
KVX_API int _KVXProdInfo_SetDistributionPath(const char* productId, const char* path) {
  return RunExport("_KVXProdInfo_SetDistributionPath", Standard, {}, [&] {
    KVX::ProductInfoList& catalogue = OpenCatalogue();
    VornToolbox::AddMessageToDebugLog("Setting distribution source path for product %s: %s", TextOrEmpty(productId),
                                      TextOrEmpty(path));
    catalogue.SetDistributionPath(productId, path);
    return 0;
  });
}

KVX_API int _KVXProdInfo_GetFlavorCount(const char* productId) {
  return RunExport("_KVXProdInfo_GetFlavorCount", Standard, {}, [&] {
    KVX::ProductInfoList& catalogue = OpenCatalogue();
    // Set after the order check, so an error about a closed catalogue does not carry the product's
    // name, while a failed lookup does.
    VORN_GUARD(" Error getting flavor count for product %s", TextOrEmpty(productId));
    return catalogue.GetProduct(productId)->flavors.Size();
  });
}

// Gathers location and texts first and fills the outputs afterwards, so an unknown product leaves
// all four VARIANTs empty and the type untouched.
KVX_API int _KVXProdInfo_GetInfo(const char* productId, VARIANT* name, VARIANT* description, VARIANT* location,
                                 VARIANT* locationText, int* locationType) {
  return RunExport("_KVXProdInfo_GetInfo", Standard, {name, description, location, locationText}, [&] {
    KVX::ProductInfoList& catalogue = OpenCatalogue();
    VornToolbox::AddMessageToDebugLog("Product Info: Getting info for product %s", TextOrEmpty(productId));
    const KVX::ProductInfo* product = catalogue.GetProduct(productId);
    VornToolbox::StrictPath where(VornToolbox::StrictPath::KindDirectory);
    product->GetProductLocation(where);
    std::string text;
    product->GetLocationText(text);
    int result = VornToolbox::ConvertStringToVariant(product->GetName(), name);
    // The codes are combined with OR so that each output is attempted even when an earlier one
    // failed. The result is 0 only if all four conversions gave 0; with several different failures
    // it is a mixture and tells just that something failed.
    result |= VornToolbox::ConvertStringToVariant(product->GetDescription(), description);
    result |= VornToolbox::ConvertStringToVariant(where.GetText(), location);
    result |= VornToolbox::ConvertStringToVariant(text, locationText);
    // 2 stands for a cached product and 1 for any other. The pointer is optional.
    if (locationType) *locationType = product->IsCached() ? 2 : 1;
    return result;
  });
}

// infoType selects the value: 1 the core part's upgrade code, 2 its version, 3 the extra flavor
// text. Any other number returns 0 with the VARIANT left empty, so an unknown type is not an
// error, though the product must still exist.
KVX_API int _KVXProdInfo_GetOtherInfo(const char* productId, int infoType, VARIANT* value) {
  return RunExport("_KVXProdInfo_GetOtherInfo", Standard, {value}, [&] {
    KVX::ProductInfoList& catalogue = OpenCatalogue();
    VORN_GUARD(" Error getting -other- info for product %s", TextOrEmpty(productId));
    const KVX::ProductInfo* product = catalogue.GetProduct(productId);
    if (infoType == 3) {
      std::string text;
      product->GetExtraFlavorInfo(text);
      return VornToolbox::ConvertStringToVariant(text, value);
    }
    if (infoType != 1 && infoType != 2) return 0;
    const int core = product->parts.GetCorePartIndex();
    // The core index comes from the product's own data and is checked before operator[] uses it,
    // so a product without a valid core part gives an error and no stray read.
    product->parts.CheckIndex(core);
    const KVX::Part& part = product->parts[core];
    return VornToolbox::ConvertStringToVariant(infoType == 1 ? part.upgradeCode : part.partVersion, value);
  });
}

// Reports the visibility that results from flavor, product and source together, and not just the
// flavor's own flag. A caller listing flavors should go by this value.
KVX_API int _KVXProdInfo_GetFlavorInfo(const char* productId, int flavorIndex, VARIANT* flavorId, int* visible,
                                       VARIANT* name, VARIANT* description, uint32_t* mediaCostMB) {
  return RunExport("_KVXProdInfo_GetFlavorInfo", Standard, {flavorId, name, description}, [&] {
    KVX::ProductInfoList& catalogue = OpenCatalogue();
    VORN_GUARD("Error getting flavor %d in product %s", flavorIndex, TextOrEmpty(productId));
    const KVX::ProductInfo* product = catalogue.GetProduct(productId);
    product->flavors.CheckIndex(flavorIndex);
    const KVX::FlavorInfo& flavor = product->flavors[flavorIndex];
    // Starts from the flavor's flag and can only be lowered. Disabled deployment is tested before
    // missing parts, so when both apply the debug log names the first; a flavor that is hidden
    // anyway logs neither.
    bool shown = flavor.visibleForDeployment;
    if (shown && product->disableDeployment) {
      VornToolbox::AddMessageToDebugLog(
          "WARNING! Flavor %s will not be visible in product %s because the product has disabled deployment!",
          flavor.GetName().c_str(), product->GetName().c_str());
      shown = false;
    } else if (shown && flavor.HasMissingParts()) {
      VornToolbox::AddMessageToDebugLog(
          "WARNING! Flavor %s will not be visible in product %s because the source distribution does not have all "
          "of the parts!",
          flavor.GetName().c_str(), product->GetName().c_str());
      shown = false;
    }
    KVX::SetOptionalBoolOut(shown, visible, "visibleForDeployment", true);
    int result = VornToolbox::ConvertStringToVariant(flavor.id, flavorId);
    result |= VornToolbox::ConvertStringToVariant(flavor.GetName(), name);
    result |= VornToolbox::ConvertStringToVariant(flavor.GetDescription(), description);
    // The cost is kept in bytes and leaves in megabytes. Callers who do not want it pass null.
    if (mediaCostMB) *mediaCostMB = VornToolbox::ConvertFileSizeBytesToMB(flavor.mediaCost);
    return result;
  });
}

KVX_API int _KVXProdInfoZULSupport_SetConfigFiles(const char* configFile) {
  return RunExport("_KVXProdInfoZULSupport_SetConfigFiles", Standard, {}, [&] {
    OpenInstance().productInfoZULSupport.SetConfigFiles(configFile);
    return 0;
  });
}

// Needs the configuration files to be set first, because the products counted are the ones found
// through them. The index of _KVXProdInfoZULSupport_GetProductAndFlavorId refers to the same list.
KVX_API int _KVXProdInfoZULSupport_GetCountProductIds(void) {
  return RunExport("_KVXProdInfoZULSupport_GetCountProductIds", Standard, {}, [] {
    const int count = ZulConfigFilesSet().GetCountProductIDs();
    VornToolbox::AddMessageToDebugLog("ProdInfoZULSupport: Returning product count: %d", count);
    return count;
  });
}

KVX_API int _KVXProdInfoZULSupport_GetProductAndFlavorId(int index, VARIANT* productId, VARIANT* flavorId) {
  return RunExport("_KVXProdInfoZULSupport_GetProductAndFlavorId", Standard, {productId, flavorId}, [&] {
    KVX::ProductInfo* product = nullptr;
    KVX::FlavorInfo* flavor = nullptr;
    // Both pointers start as null and are used right after the call without a test, so
    // GetProductAndFlavorId has to fill both or throw for an index it cannot serve.
    ZulConfigFilesSet().GetProductAndFlavorId(index, &product, &flavor);
    int result = VornToolbox::ConvertStringToVariant(product->productID, productId);
    result |= VornToolbox::ConvertStringToVariant(flavor->id, flavorId);
    return result;
  });
}

// Entries can be added until the preview is marked done, and not while the distribution build list
// is open. The two checks come before the arguments are looked at, so a wrong order is reported
// first.
KVX_API int _KVXProdPreview_AddProduct(const char* productId, const char* flavorId) {
  return RunExport("_KVXProdPreview_AddProduct", Standard, {}, [&] {
    KVX::Instance& instance = OpenInstance();
    RequireOrder(NotSet(KVX::PreviewDone));
    RequireOrder(NotSet(KVX::DistBuildListOpen));
    // Required before the log line, which passes the pointers to %s as they are.
    KVX::RequireArgument(productId, "productId");
    KVX::RequireArgument(flavorId, "flavorId");
    VornToolbox::AddMessageToDebugLog("Product Preview: Adding product %s, flavor %s", productId, flavorId);
    // The preview loads the catalogue itself, so the caller need not have opened the product list.
    // It has to happen before the product and flavor are looked up.
    instance.productInfoList.Load();
    instance.preview.AddProduct(productId, flavorId);
    return 0;
  });
}

// Ends the adding phase. The queries for dependents and media cost demand the PreviewDone bit and
// are refused before it is set.
KVX_API int _KVXProdPreview_AddProductDone(void) {
  return RunExport("_KVXProdPreview_AddProductDone", Standard, {}, [] {
    OpenInstance().preview.AddProductDone();
    return 0;
  });
}

// Has no check of the preview state, so the list can be cleared both while products are being
// added and after they are done.
KVX_API int _KVXProdPreview_ClearProductList(void) {
  return RunExport("_KVXProdPreview_ClearProductList", Standard, {}, [] {
    KVX::Instance& instance = OpenInstance();
    VornToolbox::AddMessageToDebugLog("Product Preview: Clearing product list");
    instance.preview.Clear();
    return 0;
  });
}

KVX_API int _KVXProdPreview_GetDependentProdCount(void) {
  return RunExport("_KVXProdPreview_GetDependentProdCount", Standard, {}, [] {
    RequireOrder(KVX::PreviewDone);
    VornToolbox::AddMessageToDebugLog("Product Preview: Returning dependent product count");
    return KVX::GetInstance().preview.GetDependents().GetCount();
  });
}

// The index counts within the dependents only; products that the caller added are not part of this
// list. Valid values run from 0 to one less than the dependent count.
KVX_API int _KVXProdPreview_GetDependentProduct(int index, VARIANT* productId, VARIANT* flavorId) {
  return RunExport("_KVXProdPreview_GetDependentProduct", Standard, {productId, flavorId}, [&] {
    RequireOrder(KVX::PreviewDone);
    const KVX::ProductSelection& entry = KVX::GetInstance().preview.GetDependents().GetAt(index);
    int result = VornToolbox::ConvertStringToVariant(entry.GetProductId(), productId);
    result |= VornToolbox::ConvertStringToVariant(entry.GetFlavorId(), flavorId);
    VornToolbox::AddMessageToDebugLog("Product Preview: Returning dependent product %s, flavor %s",
                                      entry.GetProductId().c_str(), entry.GetFlavorId().c_str());
    return result;
  });
}

KVX_API int _KVXProdPreview_GetMediaCost(uint32_t* costMB) {
  return RunExport("_KVXProdPreview_GetMediaCost", Standard, {}, [&] {
    RequireOrder(KVX::PreviewDone);
    VornToolbox::AddMessageToDebugLog("Product Preview: Returning media cost");
    // The preview's cost is in bytes and is converted before it is stored.
    const uint32_t megabytes = VornToolbox::ConvertFileSizeBytesToMB(KVX::GetInstance().preview.GetMediaCost());
    // The cost is this call's sole output, so a null pointer is an error here, whereas
    // _KVXProdInfo_GetFlavorInfo treats its cost as optional.
    KVX::RequireArgument(costMB, "cost");
    *costMB = megabytes;
    return 0;
  });
}

// The list has to be opened before the developer part is closed: once BuildDevPartClosed is set,
// this call is refused. The list's own Open then rejects a list that is already open.
KVX_API int _KVXDistBuildList_Open(void) {
  return RunExport("_KVXDistBuildList_Open", Standard, {}, [] {
    KVX::Instance& instance = OpenInstance();
    RequireOrder(NotSet(KVX::BuildDevPartClosed));
    VornToolbox::AddMessageToDebugLog("Distribution Build List: Opening for add");
    instance.distributionBuildList.Open();
    return 0;
  });
}

// No order bit is demanded, because the list's Close handles a list that is not open by itself and
// returns quietly. When it is open, the dependent products are added within this call, so their
// errors surface here and not at the single additions.
KVX_API int _KVXDistBuildList_Close(void) {
  return RunExport("_KVXDistBuildList_Close", Standard, {}, [] {
    KVX::Instance& instance = OpenInstance();
    VornToolbox::AddMessageToDebugLog("Distribution Build List: Finished adding, getting dependent products");
    instance.distributionBuildList.Close();
    return 0;
  });
}

// Both ids are checked before anything is logged or added. The list must be open, so products
// cannot be added once closing has worked out the dependents.
KVX_API int _KVXDistBuildList_AddProduct(const char* productId, const char* flavorId) {
  return RunExport("_KVXDistBuildList_AddProduct", Standard, {}, [&] {
    RequireOrder(KVX::DistBuildListOpen);
    KVX::RequireArgument(productId, "productId");
    KVX::RequireArgument(flavorId, "flavorId");
    VornToolbox::AddMessageToDebugLog("Distribution Build List: Adding product %s, flavor %s", productId, flavorId);
    KVX::GetInstance().distributionBuildList.AddProduct(productId, flavorId);
    return 0;
  });
}

// All three texts are required, so removing a property by passing a null value is refused; an
// empty string passes the null check. The product must already have been added, as the list looks
// its entry up by id.
KVX_API int _KVXDistBuildList_SetProperty(const char* productId, const char* name, const char* value) {
  return RunExport("_KVXDistBuildList_SetProperty", Standard, {}, [&] {
    RequireOrder(KVX::DistBuildListOpen);
    KVX::RequireArgument(productId, "productId");
    KVX::RequireArgument(name, "name");
    KVX::RequireArgument(value, "value");
    VornToolbox::AddMessageToDebugLog("Distribution Build List: Setting property in product %s:", productId);
    VornToolbox::AddMessageToDebugLog("     Property name: %s:", name);
    VornToolbox::AddMessageToDebugLog("     Property value: %s:", value);
    KVX::GetInstance().distributionBuildList.SetProperty(productId, name, value);
    return 0;
  });
}

// The state number is passed on unchanged, with no range applied here. As with properties, the
// product has to be in the list already.
KVX_API int _KVXDistBuildList_SetFeatureState(const char* productId, const char* featureName, int state) {
  return RunExport("_KVXDistBuildList_SetFeatureState", Standard, {}, [&] {
    RequireOrder(KVX::DistBuildListOpen);
    KVX::RequireArgument(productId, "productId");
    KVX::RequireArgument(featureName, "featureName");
    VornToolbox::AddMessageToDebugLog("Distribution Build List: Setting feature state in product %s:", productId);
    VornToolbox::AddMessageToDebugLog("     Feature name: %s:", featureName);
    VornToolbox::AddMessageToDebugLog("     feature state: %d:", state);
    KVX::GetInstance().distributionBuildList.SetFeatureState(productId, featureName, state);
    return 0;
  });
}

// Asks for CommonOpen alone, since the bit for an open developer part cannot be set yet.
KVX_API int _KVXBuildDevPart_Open(void) {
  return RunExport("_KVXBuildDevPart_Open", Standard, {}, [] {
    KVX::BuildDeveloperPart& part = DevPart(KVX::CommonOpen);
    VornToolbox::AddMessageToDebugLog("%s", "");
    VornToolbox::AddMessageToDebugLog("    [ZMDK]  %s", KVX::LocalTimeText());
    part.Open();
    return 0;
  });
}

// Does not demand that the part is open; what a close means in the current state is left to the
// part itself.
KVX_API int _KVXBuildDevPart_Close(void) {
  return RunExport("_KVXBuildDevPart_Close", Standard, {}, [] {
    DevPart(KVX::CommonOpen).Close();
    return 0;
  });
}

// The step between opening the part and filling it. The setters below go through NamedDevPart and
// are refused until the file names are set.
KVX_API int _KVXBuildDevPart_SetFileNames(const char* msiFileName, const char* cabFileName) {
  return RunExport("_KVXBuildDevPart_SetFileNames", Standard, {}, [&] {
    DevPart(KVX::BuildDevPartOpen).SetFileNames(msiFileName, cabFileName);
    return 0;
  });
}

// Returns a handle, so failures must come back as 0, which is no valid MSI handle. An error code
// would look like one: -31 read as unsigned is 4294967265. The cast to int and back keeps all 32
// bits, so large handles survive the trip through RunExport.
KVX_API uint32_t _KVXBuildDevPart_GetMsiHandle(void) {
  return static_cast<uint32_t>(RunExport("_KVXBuildDevPart_GetMsiHandle", ZeroOnFailure, {},
                                         [] { return static_cast<int>(NamedDevPart().GetMsiHandle()); }));
}

KVX_API int _KVXBuildDevPart_CommitChanges(void) {
  return RunExport("_KVXBuildDevPart_CommitChanges", Standard, {}, [] {
    NamedDevPart().CommitChanges();
    return 0;
  });
}

// An abort must not replace the answer here: the caller asks for the MSI error after something
// went wrong, and -100 in its place would hide it. The call still runs alone and still clears an
// old abort.
KVX_API int _KVXBuildDevPart_GetMSIError(void) {
  return RunExport("_KVXBuildDevPart_GetMSIError", NoAbortCheck, {}, [] { return NamedDevPart().GetMSIError(); });
}

KVX_API int _KVXBuildDevPart_SetDefaultInstallDir(const char* parentFolder, const char* relativePath) {
  return RunExport("_KVXBuildDevPart_SetDefaultInstallDir", Standard, {}, [&] {
    NamedDevPart().SetDefaultInstallDir(parentFolder, relativePath);
    return 0;
  });
}

KVX_API int _KVXBuildDevPart_SetUpgradeInfo(const char* upgradeCode, const char* version) {
  return RunExport("_KVXBuildDevPart_SetUpgradeInfo", Standard, {}, [&] {
    NamedDevPart().SetUpgradeInfo(upgradeCode, version);
    return 0;
  });
}

KVX_API int _KVXBuildDevPart_SetOtherProperties(const char* manufacturer, const char* title, const char* contact,
                                                const char* helpLink, const char* aboutLink, const char* comments,
                                                int allUsersType) {
  return RunExport("_KVXBuildDevPart_SetOtherProperties", Standard, {}, [&] {
    NamedDevPart().SetOtherProperties(manufacturer, title, contact, helpLink, aboutLink, comments, allUsersType);
    return 0;
  });
}

KVX_API int _KVXBuildDevPart_SetSummaryProperties(const char* title, const char* subject, const char* author,
                                                  const char* keywords, const char* comments, const char* lastSavedBy,
                                                  const char* application) {
  return RunExport("_KVXBuildDevPart_SetSummaryProperties", Standard, {}, [&] {
    NamedDevPart().SetSummaryProperties(title, subject, author, keywords, comments, lastSavedBy, application);
    return 0;
  });
}

// The flag is reduced to a bool, unlike in _KVXBuildDist_SetDialogEnabled, which passes the
// caller's number on whole.
KVX_API int _KVXBuildDevPart_SetDialogEnabled(int dialog, int enabled) {
  return RunExport("_KVXBuildDevPart_SetDialogEnabled", Standard, {}, [&] {
    NamedDevPart().SetDialogEnabled(dialog, enabled != 0);
    return 0;
  });
}

KVX_API int _KVXBuildDevPart_SetProperty(const char* name, const char* value) {
  return RunExport("_KVXBuildDevPart_SetProperty", Standard, {}, [&] {
    NamedDevPart().SetProperty(name, value);
    return 0;
  });
}

KVX_API int _KVXBuildDevPart_SetZULImportOptions(int mode, int options, const char* tag) {
  return RunExport("_KVXBuildDevPart_SetZULImportOptions", Standard, {}, [&] {
    // Fetched before the guard is set, so a call in the wrong order is reported as just that and
    // not as a failed import setting. The exports below that set a guard of their own keep the
    // same order.
    KVX::BuildDeveloperPart& part = NamedDevPart();
    VORN_GUARD(StringId::ErrorSettingZulImportMode);
    part.SetZULImportOptions(mode, options, tag);
    return 0;
  });
}

KVX_API int _KVXBuildDevPart_SetZULConfigFiles(const char* files) {
  return RunExport("_KVXBuildDevPart_SetZULConfigFiles", Standard, {}, [&] {
    KVX::BuildDeveloperPart& part = NamedDevPart();
    VORN_GUARD(StringId::ErrorSchedulingZulImport);
    part.SetZULConfigFiles(files);
    return 0;
  });
}

KVX_API int _KVXBuildDevPart_ScheduleReboot(int schedule) {
  return RunExport("_KVXBuildDevPart_ScheduleReboot", Standard, {}, [&] {
    NamedDevPart().ScheduleReboot(schedule != 0);
    return 0;
  });
}

KVX_API int _KVXBuildDevPart_AddEntryToZqPathsRequested(const char* entry) {
  return RunExport("_KVXBuildDevPart_AddEntryToZqPathsRequested", Standard, {}, [&] {
    NamedDevPart().AddEntryToZqPathsRequested(entry);
    return 0;
  });
}

KVX_API int _KVXBuildDevPart_AddOSLaunchCondition(const char* osFamily, const char* versionMin, const char* versionMax,
                                                  const char* message) {
  return RunExport("_KVXBuildDevPart_AddOSLaunchCondition", Standard, {}, [&] {
    NamedDevPart().AddOSLaunchCondition(osFamily, versionMin, versionMax, message);
    return 0;
  });
}

// The guard names key and value name, either of which may be null, so both go through TextOrEmpty
// for the text. AddRegKey receives the pointers unchanged and decides what null means.
KVX_API int _KVXBuildDevPart_AddRegKey(int root, const char* component, const char* key, const char* name,
                                       const char* value, int type) {
  return RunExport("_KVXBuildDevPart_AddRegKey", Standard, {}, [&] {
    KVX::BuildDeveloperPart& part = NamedDevPart();
    VORN_GUARD(StringId::ErrorAddingRegistryKey, TextOrEmpty(key), TextOrEmpty(name));
    part.AddRegKey(root, component, key, name, value, type);
    return 0;
  });
}

// Only the shortcut's name goes into the error text. The other arguments are forwarded untouched,
// null included.
KVX_API int _KVXBuildDevPart_AddShortcut(const char* folder, const char* target, const char* arguments,
                                         const char* description, const char* name, const char* workingDir,
                                         const char* icon, int show) {
  return RunExport("_KVXBuildDevPart_AddShortcut", Standard, {}, [&] {
    KVX::BuildDeveloperPart& part = NamedDevPart();
    VORN_GUARD(StringId::ErrorAddingShortcut, TextOrEmpty(name));
    part.AddShortcut(folder, target, arguments, description, name, workingDir, icon, show);
    return 0;
  });
}

// This and the three relocation switches below act on the part's jex member and share the rule
// that any nonzero value means true. They need the file names to be set, like the other edits of
// the part.
KVX_API int _KVXBuildDevPartJEX_JEXRTEInstallRelocate(int relocate) {
  return RunExport("_KVXBuildDevPartJEX_JEXRTEInstallRelocate", Standard, {}, [&] {
    NamedDevPart().jex.JEXRTEInstallRelocate(relocate != 0);
    return 0;
  });
}

KVX_API int _KVXBuildDevPartJEX_BENCHSUPInstallRelocate(int relocate) {
  return RunExport("_KVXBuildDevPartJEX_BENCHSUPInstallRelocate", Standard, {}, [&] {
    NamedDevPart().jex.BENCHSUPInstallRelocate(relocate != 0);
    return 0;
  });
}

KVX_API int _KVXBuildDevPartJEX_JEXYWRTInstallRelocate(int relocate) {
  return RunExport("_KVXBuildDevPartJEX_JEXYWRTInstallRelocate", Standard, {}, [&] {
    NamedDevPart().jex.JEXYWRTInstallRelocate(relocate != 0);
    return 0;
  });
}

KVX_API int _KVXBuildDevPartJEX_TOLAInstallRelocate(int relocate) {
  return RunExport("_KVXBuildDevPartJEX_TOLAInstallRelocate", Standard, {}, [&] {
    NamedDevPart().jex.TOLAInstallRelocate(relocate != 0);
    return 0;
  });
}

// The text that AddFile fills in is returned through key. It is converted after the file has been
// added, so a failed conversion returns an error although the addition itself has been made.
KVX_API int _KVXBuildDevPart_AddFile(const char* source, const char* folder, const char* name, const char* component,
                                     const char* feature, const char* condition, int fileAttributes,
                                     int componentAttributes, VARIANT* key) {
  return RunExport("_KVXBuildDevPart_AddFile", Standard, {key}, [&] {
    KVX::BuildDeveloperPart& part = NamedDevPart();
    VORN_GUARD(StringId::ErrorAddingFile, TextOrEmpty(source));
    std::string text;
    part.AddFile(source, folder, name, component, feature, condition, fileAttributes, componentAttributes, text);
    return VornToolbox::ConvertStringToVariant(text, key);
  });
}

// The caller's flags and run-time type pass through unchanged. The parameter after the condition
// is not offered in this interface and is given as null.
KVX_API int _KVXBuildDevPart_RunInstalledProgram(const char* componentKey, const char* commandLineArguments,
                                                 const char* condition, int runFlags, int runTimeType) {
  return RunExport("_KVXBuildDevPart_RunInstalledProgram", Standard, {}, [&] {
    KVX::BuildDeveloperPart& part = NamedDevPart();
    VORN_GUARD(StringId::ErrorSchedulingInstalledProgram, TextOrEmpty(componentKey));
    part.RunInstalledProgram(componentKey, commandLineArguments, condition, nullptr, runFlags, runTimeType);
    return 0;
  });
}

// Differs from _KVXBuildDevPart_RunInstalledProgram in how the program is named: by a file and not
// by a component key. Here too the parameter after the condition is null.
KVX_API int _KVXBuildDevPart_RunExistingProgram(const char* fileToRun, const char* commandLineArguments,
                                                const char* condition, int runFlags, int runTimeType) {
  return RunExport("_KVXBuildDevPart_RunExistingProgram", Standard, {}, [&] {
    KVX::BuildDeveloperPart& part = NamedDevPart();
    VORN_GUARD(StringId::ErrorSchedulingExistingProgram, TextOrEmpty(fileToRun));
    part.RunExistingProgram(fileToRun, commandLineArguments, condition, nullptr, runFlags, runTimeType);
    return 0;
  });
}

KVX_API int _KVXBuildDevPart_RegisterActiveXServer(const char* componentKey) {
  return RunExport("_KVXBuildDevPart_RegisterActiveXServer", Standard, {}, [&] {
    KVX::BuildDeveloperPart& part = NamedDevPart();
    VORN_GUARD(StringId::ErrorCreatingActiveXRegistration, TextOrEmpty(componentKey));
    part.RegisterActiveXServer(componentKey);
    return 0;
  });
}

// The map is built in a local string and converted at the end, so the VARIANT stays empty when
// generating it fails.
KVX_API int _KVXBuildDevPartMerger_GenerateMap(const char* folder, int recurse, int replace, VARIANT* map) {
  return RunExport("_KVXBuildDevPartMerger_GenerateMap", Standard, {map}, [&] {
    std::string text;
    NamedDevPart().GenerateMergeModuleMap(folder, recurse != 0, replace != 0, text);
    return VornToolbox::ConvertStringToVariant(text, map);
  });
}

KVX_API int _KVXBuildDevPartMerger_CheckDepends(const char* mergeModulePath, VARIANT* text) {
  return RunExport("_KVXBuildDevPartMerger_CheckDepends", Standard, {text}, [&] {
    std::string answer;
    NamedDevPart().CheckMergeModuleDepends(mergeModulePath, answer);
    return VornToolbox::ConvertStringToVariant(answer, text);
  });
}

// Needs only an open instance, unlike the other merge module exports here, which want the
// developer part's file names. A signature can thus be read before a part has been opened.
KVX_API int _KVXBuildDevPartMerger_GetSignature(const char* mergeModulePath, VARIANT* signature) {
  return RunExport("_KVXBuildDevPartMerger_GetSignature", Standard, {signature}, [&] {
    std::string answer;
    DevPart(KVX::CommonOpen).GetMergeModuleSignature(mergeModulePath, answer);
    return VornToolbox::ConvertStringToVariant(answer, signature);
  });
}

KVX_API int _KVXBuildDevPartMerger_ListDirectDepends(const char* mergeModulePath, VARIANT* text) {
  return RunExport("_KVXBuildDevPartMerger_ListDirectDepends", Standard, {text}, [&] {
    std::string answer;
    NamedDevPart().ListDirectMergeModuleDepends(mergeModulePath, answer);
    return VornToolbox::ConvertStringToVariant(answer, text);
  });
}

// Both texts are returned for a load that did not throw. When LoadMergeModule throws, the strings
// are lost with the stack frame and the two VARIANTs stay empty.
KVX_API int _KVXBuildDevPartMerger_Load(const char* mergeModulePath, int flag, VARIANT* text1, VARIANT* text2) {
  return RunExport("_KVXBuildDevPartMerger_Load", Standard, {text1, text2}, [&] {
    KVX::BuildDeveloperPart& part = NamedDevPart();
    // The file name, of a Windows or a host path.
    std::string name = TextOrEmpty(mergeModulePath);
    // Cuts after the last separator of either kind: "C:\mods\a.msm" has it at position 7 and
    // leaves "a.msm". The colon covers "C:a.msm", which has no slash. A bare name has no separator
    // and stays whole.
    size_t cut = name.find_last_of("\\/:");
    if (cut != std::string::npos) name.erase(0, cut + 1);
    // Compared without regard to case, as Windows file names are. Just the name counts, so the
    // module is recognised in any folder.
    if (VornToolbox::CompareNoCase(name, KVX::UtilitiesModuleName) == 0)
      VornToolbox::ReportError(VornToolbox::ImproperCall,
                               "VornUtils will be merged in automatically - do not pass it to "
                               "KVXBuildDevPartMerger_Load!");
    std::string why, log;
    part.LoadMergeModule(mergeModulePath, flag != 0, why, log);
    // The single | evaluates both sides, so the second text is delivered even when converting the
    // first one fails. The result is 0 only when both gave 0.
    return VornToolbox::ConvertStringToVariant(why, text1) | VornToolbox::ConvertStringToVariant(log, text2);
  });
}

// The developer part must be finished before the distribution is begun, and a distribution that is
// already open is refused. A caller thus goes from closing the part to opening the distribution.
KVX_API int _KVXBuildDist_Open(const char* distributionGUID, const char* distributionVersion) {
  return RunExport("_KVXBuildDist_Open", Standard, {}, [&] {
    KVX::Instance& instance = OpenInstance();
    RequireOrder(KVX::BuildDevPartClosed);
    RequireOrder(NotSet(KVX::BuildDistOpen));
    instance.buildDist.Open(distributionGUID, distributionVersion);
    return 0;
  });
}

KVX_API int _KVXBuildDist_Close(void) {
  return RunExport("_KVXBuildDist_Close", Standard, {}, [] {
    KVX::Instance& instance = OpenInstance();
    try {
      instance.buildDist.Close();
    } catch (...) {
      // Holds the error back so that the end of the build is logged for failed closes too; it is
      // raised again after the log lines.
      VornToolbox::DeferException();
    }
    VornToolbox::AddMessageToDebugLog("%s", "");
    VornToolbox::AddMessageToDebugLog("    [END BUILD]  %s", KVX::LocalTimeText());
    VornToolbox::ThrowPendingError();
    return 0;
  });
}

KVX_API int _KVXBuildDist_SetVolumeInfo(const char* volumeLabelTemplate, const char* diskLabelTemplate) {
  return RunExport("_KVXBuildDist_SetVolumeInfo", Standard, {}, [&] {
    Distribution(KVX::BuildDistOpen).SetVolumeInfo(volumeLabelTemplate, diskLabelTemplate);
    return 0;
  });
}

// The size arrives in megabytes while the builder works in bytes. It is converted and passed on
// even when spanning is switched off.
KVX_API int _KVXBuildDist_SetMediaSpanning(int enable, uint32_t mediaSizeMB) {
  return RunExport("_KVXBuildDist_SetMediaSpanning", Standard, {}, [&] {
    Distribution(KVX::BuildDistOpen).SetMediaSpanning(enable != 0, VornToolbox::ConvertFileSizeMBToBytes(mediaSizeMB));
    return 0;
  });
}

// The value goes through as a number and is not narrowed to a bool, so the builder can tell values
// other than 0 and 1 apart.
KVX_API int _KVXBuildDist_SetDialogEnabled(int dialogId, int enabled) {
  return RunExport("_KVXBuildDist_SetDialogEnabled", Standard, {}, [&] {
    Distribution(KVX::BuildDistOpen).SetDialogEnabled(dialogId, enabled);
    return 0;
  });
}

KVX_API int _KVXBuildDist_SetString(uint32_t stringId, const char* text) {
  return RunExport("_KVXBuildDist_SetString", Standard, {}, [&] {
    Distribution(KVX::BuildDistOpen).SetString(stringId, text);
    return 0;
  });
}

KVX_API int _KVXBuildDist_GetVolumeCount(void) {
  return RunExport("_KVXBuildDist_GetVolumeCount", Standard, {},
                   [] { return Distribution(KVX::BuildDistOpen).GetVolumeCount(); });
}

// Callers count volumes from 0, the builder from 1: index 0 asks for volume 1. Cost and label are
// each optional, and with a null label the call ends after the cost.
KVX_API int _KVXBuildDist_GetVolumeInfo(int volumeIndex, VARIANT* label, uint32_t* costMB) {
  return RunExport("_KVXBuildDist_GetVolumeInfo", Standard, {label}, [&] {
    KVX::BuildDistribution& dist = Distribution(KVX::BuildDistOpen);
    // In 64 bits: index -1 is volume 0, which is refused, and no index wraps.
    int64_t volume = static_cast<int64_t>(volumeIndex) + 1;
    // Every negative index ends up as volume 0: -5 gives -4 and then 0. The largest int,
    // 2147483647, becomes 2147483648, which still fits the unsigned type.
    uint32_t number = volume < 1 ? 0 : static_cast<uint32_t>(volume);
    if (costMB) *costMB = VornToolbox::ConvertFileSizeBytesToMB(dist.GetVolumeFinalCost(number));
    if (!label) return 0;
    std::string text;
    dist.GetVolumeLabel(number, text);
    return VornToolbox::ConvertStringToVariant(text, label);
  });
}

// The log header is written after the order check, so it appears only for builds that are really
// started.
KVX_API int _KVXBuildDist_Build(void) {
  return RunExport("_KVXBuildDist_Build", Standard, {}, [] {
    KVX::BuildDistribution& dist = Distribution(KVX::BuildDistOpen);
    VornToolbox::AddMessageToDebugLog("%s", "");
    VornToolbox::AddMessageToDebugLog("    [VORNBUILD]  %s", KVX::LocalTimeText());
    dist.Build();
    return 0;
  });
}

// Three conditions: the distribution is open, no developer part is open, and the copy list is not
// open already. The exports that read or copy items then demand the DistCopyListOpen bit.
KVX_API int _KVXDistCopyList_Open(void) {
  return RunExport("_KVXDistCopyList_Open", Standard, {}, [] {
    KVX::BuildDistribution& dist = Distribution(KVX::BuildDistOpen);
    RequireOrder(NotSet(KVX::BuildDevPartOpen));
    RequireOrder(NotSet(KVX::DistCopyListOpen));
    dist.OpenCopyList();
    return 0;
  });
}

// Asks for an open distribution and not for an open copy list; handling a list that is not open is
// up to CloseCopyList.
KVX_API int _KVXDistCopyList_Close(void) {
  return RunExport("_KVXDistCopyList_Close", Standard, {}, [] {
    Distribution(KVX::BuildDistOpen).CloseCopyList();
    return 0;
  });
}

KVX_API int _KVXDistCopyList_GetCount(void) {
  return RunExport("_KVXDistCopyList_GetCount", Standard, {}, [] {
    KVX::BuildDistribution& dist = Distribution(KVX::DistCopyListOpen);
    VornToolbox::AddMessageToDebugLog("Returning count of distributions to copy");
    return dist.GetCopyItemCount();
  });
}

// Gives 1 for present and 0 for absent, while failures are negative, so a caller must not treat
// every nonzero result as "present". The status pointer is handed on unchecked.
KVX_API int _KVXDistCopyList_VerifyItemPresent(int index, int* status) {
  return RunExport("_KVXDistCopyList_VerifyItemPresent", Standard, {}, [&] {
    KVX::DistCopyItem& item = Distribution(KVX::DistCopyListOpen).GetCopyItem(index);
    return item.VerifyCopyItemPresent(status) ? 1 : 0;
  });
}

// Copies one item, either to the place the caller names or, with a null argument to the item,
// without one.
KVX_API int _KVXDistCopyList_CopyItem(int index, int useCacheLocation, const char* cacheLocation) {
  return RunExport("_KVXDistCopyList_CopyItem", Standard, {}, [&] {
    KVX::BuildDistribution& dist = Distribution(KVX::DistCopyListOpen);
    // The flag alone is not enough: with useCacheLocation 1 and a null or empty path, the copy
    // runs as if no cache had been asked for. The test for null comes before the path is read.
    bool toCache = useCacheLocation != 0 && cacheLocation && *cacheLocation;
    if (toCache)
      VornToolbox::AddMessageToDebugLog("Copying distribution to cache location: %s", cacheLocation);
    else
      VornToolbox::AddMessageToDebugLog("Copying distribution");
    dist.GetCopyItem(index).CopyItem(toCache ? cacheLocation : nullptr);
    VornToolbox::AddMessageToDebugLog("Done copying distribution");
    return 0;
  });
}

// Reads the item's details into local variables first, so an error while fetching them leaves both
// VARIANTs empty.
KVX_API int _KVXDistCopyList_GetItemInfo(int index, VARIANT* path, VARIANT* title) {
  return RunExport("_KVXDistCopyList_GetItemInfo", Standard, {path, title}, [&] {
    KVX::BuildDistribution& dist = Distribution(KVX::DistCopyListOpen);
    VornToolbox::AddMessageToDebugLog("Returning distribution info");
    VornToolbox::StrictPath location(VornToolbox::StrictPath::KindDirectory);
    std::string text;
    dist.GetCopyItem(index).GetCopyItemInfo(location, text);
    VornToolbox::AddMessageToDebugLog("     Last known path: %s", location.GetText());
    VornToolbox::AddMessageToDebugLog("     Distribution title: %s", text.c_str());
    // Stops at the first failure and returns its exact code; the title then stays empty.
    // _KVXProdInfo_GetInfo goes the other way and attempts all of its outputs.
    if (int error = VornToolbox::ConvertStringToVariant(location.GetText(), path)) return error;
    return VornToolbox::ConvertStringToVariant(text, title);
  });
}

// The empty-string substitute serves the log line only. The item gets the caller's pointer itself,
// null included.
KVX_API int _KVXDistCopyList_UpdateItemInfo(int index, const char* newPath) {
  return RunExport("_KVXDistCopyList_UpdateItemInfo", Standard, {}, [&] {
    KVX::BuildDistribution& dist = Distribution(KVX::DistCopyListOpen);
    VornToolbox::AddMessageToDebugLog("Updating distribution path: %s", TextOrEmpty(newPath));
    dist.GetCopyItem(index).UpdateCopyItemInfo(newPath);
    return 0;
  });
}

}  // extern "C"
