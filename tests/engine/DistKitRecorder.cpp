/*
 * Fills a DistKit table with functions that log their arguments and give prepared answers, and
 * installs it for the lifetime of a KitRecorder. A call from the engine lands in one of the
 * lambdas, which reaches the live recorder through Current() and passes the call to Record; Record
 * logs it, runs a hook and picks the result. Functions with output arguments fill them from the
 * recorder's public fields, so a test sets those before the call. Only one recorder can be live at
 * a time, because the lambdas find it through a static pointer.
 */
#include "engine/DistKitRecorder.h"

#include <algorithm>
#include <cstring>

namespace KvxTest {

// The table holds plain function pointers, so its lambdas cannot capture the recorder and go
// through this pointer instead. It is null while no recorder exists.
KitRecorder* KitRecorder::current_ = nullptr;

namespace {

// A null pointer is logged as "(null)" so that a test can tell it from an empty string.
std::string T(const char* text) { return text ? text : "(null)"; }
std::string N(int value) { return std::to_string(value); }
KitRecorder& R() { return KitRecorder::Current(); }

// A call that reports progress first and stops when told to.
int WithProgress(int cancelled, ZmdkProgressCallback callback, int result) {
  // A callback that returns -1 asks to cancel, and the caller's cancel code then replaces the
  // prepared result. Any other answer, or no callback, leaves the result as it was.
  if (callback && callback(1, 2, R().progressText.c_str()) == -1) return cancelled;
  return result;
}

}  // namespace

// Builds a real database first, because code under test may query the handle it is given, and
// installs the function table last, once it is complete.
KitRecorder::KitRecorder() {
  current_ = this;
  database = MsiDatabase::Open(dir_.Win("kit.msi").c_str(), Win::MSIDBOPEN_CREATE);
  for (std::string table : {"Feature", "ZQDependency", "ZQPartDependency"}) {
    // Import is given a path in the temporary folder, so the template table is copied there first
    // under the same name.
    WriteFile(dir_ / (table + ".idt"), ReadFile(KVX_SOURCE_DIR "/kits/distkit/templates/tables/" + table + ".idt"));
    database->Import(dir_.Win(table + ".idt").c_str());
  }
  databaseHandle = database->GetHandle();
  // Refers to the member table; the loop variable of the same name above has gone out of scope.
  auto& t = table;
  t.zmdkInitLibrary = [](int a) { return R().Record("zmdkInitLibrary", {N(a)}); };
  t.zmdkSetPathToMergeModDll = [](const char* a) { return R().Record("zmdkSetPathToMergeModDll", {T(a)}); };
  t.zmdkOpen = [](const char* a, const char* b, const char* c) { return R().Record("zmdkOpen", {T(a), T(b), T(c)}); };
  t.zmdkConstReturn = [](int what) -> void* {
    R().Record("zmdkConstReturn", {N(what)});
    // Hands out the address of the handle, not its value. The pointer is into the recorder and is
    // valid only while the recorder lives.
    if (what == 3) return &R().databaseHandle;
    if (what == 4) return const_cast<char*>(R().installDirProperty.c_str());
    return nullptr;
  };
  t.zmdkClose = [](ZmdkProgressCallback cb) {
    // Logged before progress is reported, so a cancelled call still appears in the list.
    int result = R().Record("zmdkClose");
    return WithProgress(KVX::KitCloseCancelled, cb, result);
  };
  t.zmdkGetMsiHandle = []() -> uint32_t {
    R().Record("zmdkGetMsiHandle");
    return R().msiHandle;
  };
  t.zmdkLastError = [] {
    R().Record("zmdkLastError");
    return R().lastError;
  };
  t.zmdkCommitChanges = [] { return R().Record("zmdkCommitChanges"); };
  t.zmdkSetDefaultInstallDir = [](const char* a, const char* b) {
    return R().Record("zmdkSetDefaultInstallDir", {T(a), T(b)});
  };
  t.zmvuRurUrgradeInfo = [](const char* a, const char* b) { return R().Record("zmvuRurUrgradeInfo", {T(a), T(b)}); };
  t.zmdkSetSummaryProperties = [](const char* a, const char* b, const char* c, const char* d, const char* e,
                                  const char* f, const char* g) {
    return R().Record("zmdkSetSummaryProperties", {T(a), T(b), T(c), T(d), T(e), T(f), T(g)});
  };
  t.zmdkSetAllowUsersSelectFeatures = [](int a) { return R().Record("zmdkSetAllowUsersSelectFeatures", {N(a)}); };
  t.zmdkSetProperty = [](const char* a, const char* b) { return R().Record("zmdkSetProperty", {T(a), T(b)}); };
  t.zmdkSetZULImportOptions = [](int a, int b, const char* c) {
    return R().Record("zmdkSetZULImportOptions", {N(a), N(b), T(c)});
  };
  t.zmdkSetZULImportFiles = [](const char* a) { return R().Record("zmdkSetZULImportFiles", {T(a)}); };
  t.zmdkScheduleRebootAfterInstall = [](int a) { return R().Record("zmdkScheduleRebootAfterInstall", {N(a)}); };
  t.zmdkAddEntryToZqPathsRequested = [](const char* a) { return R().Record("zmdkAddEntryToZqPathsRequested", {T(a)}); };
  t.zmdkAddRegKey = [](int a, const char* b, const char* c, const char* d, const char* e, int f) {
    return R().Record("zmdkAddRegKey", {N(a), T(b), T(c), T(d), T(e), N(f)});
  };
  t.zmdkAddShortcut = [](const char* a, const char* b, const char* c, const char* d, const char* e, const char* f,
                         const char* g, int h) {
    return R().Record("zmdkAddShortcut", {T(a), T(b), T(c), T(d), T(e), T(f), T(g), N(h)});
  };
  t.zmdkSetInformationalProperties = [](const char* a, const char* b) {
    return R().Record("zmdkSetInformationalProperties", {T(a), T(b)});
  };
  t.zmdkSetArpProperties = [](const char* a, const char* b, const char* c, const char* d) {
    return R().Record("zmdkSetArpProperties", {T(a), T(b), T(c), T(d)});
  };
  t.zmdkSetAllUsersType = [](int a) { return R().Record("zmdkSetAllUsersType", {N(a)}); };
  t.zmdkSetMainFeatureInfo = [](const char* a, const char* b) {
    return R().Record("zmdkSetMainFeatureInfo", {T(a), T(b)});
  };
  t.zmdk_JEXRTE_InstallRelocate = [](int a) { return R().Record("zmdk_JEXRTE_InstallRelocate", {N(a)}); };
  t.zmdk_BENCHSUP_InstallRelocate = [](int a) { return R().Record("zmdk_BENCHSUP_InstallRelocate", {N(a)}); };
  t.zmdk_JEX_YWRT_InstallRelocate = [](int a) { return R().Record("zmdk_JEX_YWRT_InstallRelocate", {N(a)}); };
  t.zmdk_TOLA_InstallRelocate = [](int a) { return R().Record("zmdk_TOLA_InstallRelocate", {N(a)}); };
  t.zmdkAddFile = [](const char* a, const char* b, const char* c, const char* d, const char* e, const char* f, int g,
                     int h, ZmdkProgressCallback cb, char* key, int size) {
    int result = R().Record("zmdkAddFile", {T(a), T(b), T(c), T(d), T(e), T(f), N(g), N(h), N(size)});
    // strncpy adds no terminator when the text fills the buffer, so the last byte is set by hand.
    // With a size of 5, "app.exe.1" arrives as "app.". A null key or a size of 0 skips the copy.
    if (key && size > 0) {
      std::strncpy(key, R().fileKey.c_str(), static_cast<size_t>(size) - 1);
      key[size - 1] = 0;
    }
    return WithProgress(KVX::KitAddFileCancelled, cb, result);
  };
  t.zmdkRunInstalledProgram = [](const char* a, const char* b, const char* c, int d, int e) {
    return R().Record("zmdkRunInstalledProgram", {T(a), T(b), T(c), N(d), N(e)});
  };
  t.zmdkRunExistingProgram = [](const char* a, const char* b, const char* c, int d, int e) {
    return R().Record("zmdkRunExistingProgram", {T(a), T(b), T(c), N(d), N(e)});
  };
  t.zmdkGetMMLangID = [](const char* a, int* language) {
    int result = R().Record("zmdkGetMMLangID", {T(a)});
    if (language) *language = R().moduleLanguage;
    return result;
  };
  t.zmdkGetMMSignature = [](const char* a, char* out) {
    int result = R().Record("zmdkGetMMSignature", {T(a)});
    // The extra byte carries the terminator: "Module.1234" has 11 characters, so 12 bytes are
    // copied.
    std::memcpy(out, R().signature.c_str(), std::min<size_t>(R().signature.size() + 1, 50));
    return result;
  };
  t.zmdkListDirectMergeModuleDepends = [](const char* a, char** text) {
    *text = const_cast<char*>(R().moduleText);
    // The text was handed over before this line, so a hook that changes moduleText affects the
    // next call, not this one.
    return R().Record("zmdkListDirectMergeModuleDepends", {T(a)});
  };
  t.zmdkCheckDependsMergeModule = [](const char* a, char** text) {
    *text = const_cast<char*>(R().moduleText);
    return R().Record("zmdkCheckDependsMergeModule", {T(a)});
  };
  t.zmdkGenerateMergeModuleMap = [](const char* a, int b, int c, char* path, int size) {
    int result = R().Record("zmdkGenerateMergeModuleMap", {T(a), N(b), N(c), N(size)});
    std::strncpy(path, R().mapPath.c_str(), static_cast<size_t>(size) - 1);
    path[size - 1] = 0;
    return result;
  };
  t.zmdkLoadMergeModule = [](const char* a, int b, int c, char** why, char** log, ZmdkProgressCallback cb) {
    // Here the hook runs before the two texts are read, so it can still change loadWhy and loadLog
    // for this call.
    int result = R().Record("zmdkLoadMergeModule", {T(a), N(b), N(c)});
    *why = const_cast<char*>(R().loadWhy);
    *log = const_cast<char*>(R().loadLog);
    return WithProgress(KVX::KitLoadMergeModuleCancelled, cb, result);
  };
  t.ZUOpen = [] { return R().Record("ZUOpen"); };
  t.ZUSetInputMsi = [](const char* a) { return R().Record("ZUSetInputMsi", {T(a)}); };
  t.ZUSetKey = [](const char* a) { return R().Record("ZUSetKey", {T(a)}); };
  t.ZUAutoKeyTrunc = [](int a) { return R().Record("ZUAutoKeyTrunc", {N(a)}); };
  t.ZUUniquify = [] { return R().Record("ZUUniquify"); };
  t.ZUClose = [] { return R().Record("ZUClose"); };
  // Keeps the table that was active before, so that the destructor can put it back.
  previous_ = KVX::SetDistKit(&table);
}

KitRecorder::~KitRecorder() {
  // Comes before the pointer is cleared, so the recording functions are no longer installed once
  // Current() has nothing to refer to.
  KVX::SetDistKit(previous_);
  current_ = nullptr;
}

// Joins the arguments with "|", so zmdkSetProperty with A and B is logged as
// "zmdkSetProperty(A|B)". The order matters: the call is logged first, so a hook already sees it
// in Calls(), and the result is looked up after the hook, so a hook can still set the answer to
// the call it runs in.
int KitRecorder::Record(const char* function, std::initializer_list<std::string> arguments) {
  std::string call = std::string(function) + "(";
  bool first = true;
  for (const std::string& a : arguments) {
    if (!first) call += "|";
    call += a;
    first = false;
  }
  calls_.push_back(call + ")");
  auto hook = hooks.find(function);
  if (hook != hooks.end()) hook->second();
  auto it = results.find(function);
  return it == results.end() ? 0 : it->second;
}

// The opening bracket is part of the comparison, so a name matches only in full: "zmdkAdd" does
// not find "zmdkAddFile(...)". An empty name returns the whole list, in the order of the calls.
std::vector<std::string> KitRecorder::Calls(const std::string& function) const {
  if (function.empty()) return calls_;
  std::vector<std::string> out;
  for (const std::string& c : calls_)
    if (c.compare(0, function.size() + 1, function + "(") == 0) out.push_back(c);
  return out;
}

}  // namespace KvxTest
