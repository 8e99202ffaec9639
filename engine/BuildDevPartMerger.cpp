// The developer part's merge modules: the kit's answers about a module
// (signature, dependencies, a map of a folder) and the merge itself.
#include <string>

#include "engine/BuildDeveloperPart.h"
#include "engine/DistKit.h"
#include "toolbox/Errors.h"
#include "toolbox/Strings.h"

namespace KVX {

const char* const UtilitiesModuleName = "ZQVornUtils.msm";

namespace {

constexpr uint32_t MapBufferSize = 260;
constexpr uint32_t SignatureBufferSize = 50;

void CheckKitResult(const char* function, int result) {
  if (result != 0) VornToolbox::ReportToolFailure(function, result);
}

// A text the kit keeps: copied, null giving "".
void TakeKitText(const char* kitText, std::string& text) { text = kitText ? kitText : ""; }

}  // namespace

void BuildDeveloperPart::GenerateMergeModuleMap(const char* folder, bool recurse, bool replace, std::string& map) {
  map.clear();
  int result;
  {
    // The writer lives in its own block, so it is destroyed before CheckKitResult can raise and
    // map is an ordinary string again by then.
    VornToolbox::StringBufferWriter buffer(map, MapBufferSize);
    result = GetDistKit().zmdkGenerateMergeModuleMap(folder, recurse ? 1 : 0, replace ? 1 : 0, buffer.Buffer(),
                                                     static_cast<int>(MapBufferSize));
    // Forces an end at index 259, so the map holds at most 259 characters.
    buffer.Buffer()[MapBufferSize - 1] = 0;
  }
  CheckKitResult("zmdkGenerateMergeModuleMap", result);
}

void BuildDeveloperPart::GetMergeModuleSignature(const char* path, std::string& signature) {
  signature.clear();
  int result;
  {
    VornToolbox::StringBufferWriter buffer(signature, SignatureBufferSize);
    // Starts with an empty text, so a call that writes nothing does not leave earlier buffer
    // contents to be read.
    buffer.Buffer()[0] = 0;
    result = GetDistKit().zmdkGetMMSignature(path, buffer.Buffer());
    // At most 49 characters, whatever the kit wrote.
    buffer.Buffer()[SignatureBufferSize - 1] = 0;
  }
  CheckKitResult("zmdkGetMMSignature", result);
}

void BuildDeveloperPart::CheckMergeModuleDepends(const char* path, std::string& text) {
  // Starts as null so that a call that sets no text yields "". The result is checked before the
  // copy, so on an error the caller's text keeps its old value.
  char* kitText = nullptr;
  CheckKitResult("zmdkCheckDependsMergeModule", GetDistKit().zmdkCheckDependsMergeModule(path, &kitText));
  TakeKitText(kitText, text);
}

void BuildDeveloperPart::ListDirectMergeModuleDepends(const char* path, std::string& text) {
  char* kitText = nullptr;
  CheckKitResult("zmdkListDirectMergeModuleDepends", GetDistKit().zmdkListDirectMergeModuleDepends(path, &kitText));
  TakeKitText(kitText, text);
}

// Asks the module for its language first, because the load call needs it. The two texts are copied
// after the result check, so why and log stay unchanged when the load fails.
void BuildDeveloperPart::LoadMergeModule(const char* path, bool flag, std::string& why, std::string& log) {
  const DistKit& kit = GetDistKit();
  int language = 0;
  CheckKitResult("zmdkGetMMLangID", kit.zmdkGetMMLangID(path, &language));
  char* t1 = nullptr;
  char* t2 = nullptr;
  int result = kit.zmdkLoadMergeModule(path, language, flag ? 1 : 0, &t1, &t2, DistKitProgressCallback);
  // A stop without a requested abort is a failure like any other.
  if (result == KitLoadMergeModuleCancelled) VornToolbox::CheckAbort();
  CheckKitResult("zmdkLoadMergeModule", result);
  TakeKitText(t1, why);
  TakeKitText(t2, log);
}

}  // namespace KVX
