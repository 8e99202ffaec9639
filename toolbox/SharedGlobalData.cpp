#include "toolbox/SharedGlobalData.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include "platform/Handles.h"
#include "toolbox/DynamicLibrary.h"
#include "toolbox/Errors.h"
#include "toolbox/Strings.h"

namespace VornToolbox {

namespace {

struct SharedGlobalDataHolder {
  bool owned = false;
  std::atomic<VornOutput*> object{nullptr};
  ~SharedGlobalDataHolder() {
    VornOutput* out = object.load();
    if (owned && out) {
      owned = false;
      if (Win::HANDLE h = out->GetDebugLogHandle()) {
        Win::CloseHandle(h);
        out->SetDebugLogHandle(nullptr);
      }
      object.store(nullptr);
      delete out;
    }
  }
};

SharedGlobalDataHolder holder;

std::atomic<uint64_t> nextSerial{1};

// The calling thread's last report, so that most look-ups take no lock.
// Plain values: nothing runs when the thread ends.
thread_local uint64_t cachedSerial = 0;
thread_local ThreadErrorReport* cachedReport = nullptr;

}  // namespace

ThreadErrorReport& SharedGlobalData::Report() {
  if (cachedSerial == serial_) return *cachedReport;
  std::lock_guard<std::mutex> lock(reportsLock_);
  std::unique_ptr<ThreadErrorReport>& report = reports_[std::this_thread::get_id()];
  if (!report) report = std::make_unique<ThreadErrorReport>();
  cachedSerial = serial_;
  cachedReport = report.get();
  return *report;
}

SharedGlobalData::SharedGlobalData() : serial_(nextSerial.fetch_add(1)) {
  Win::InitializeCriticalSection(&lock_);
  Win::LONGLONG frequency = 0, counter = 0;
  if (Win::QueryPerformanceFrequency(&frequency) && frequency != 0 && Win::QueryPerformanceCounter(&counter)) {
    counterFrequency_ = frequency;
    startCounter_ = counter;
  } else {
    startCounter_ = Win::GetTickCount();
    counterFrequency_ = 0;
  }
}

SharedGlobalData::~SharedGlobalData() { Win::DeleteCriticalSection(&lock_); }

void SharedGlobalData::SetProgressMessage(const char* text, va_list* args) {
  FormatWithInsertsV(progressMessage_, text, args);
}

void SharedGlobalData::PushUserLogMessage(const char* text) {
  userLog_.emplace_back(text ? text : "");
  uint32_t last = static_cast<uint32_t>(userLog_.size() - 1);
  if (!userLogCursor_.valid) {
    userLogCursor_.index = last;
    userLogCursor_.valid = true;
  }
  if (Report().errorCode == 0) {
    errorLogCursor_.valid = false;
    return;
  }
  if (!errorLogCursor_.valid) {
    errorLogCursor_.index = last;
    errorLogCursor_.valid = true;
  }
}

void SharedGlobalData::PushFrontDebugErrorMessage(const char* format, va_list* args) {
  std::string s;
  FormatV(s, format, args);
  Report().debugErrorMessages.push_front(std::move(s));
}

void SharedGlobalData::PushBackDebugErrorMessage(const char* format, va_list* args) {
  std::string s;
  FormatV(s, format, args);
  Report().debugErrorMessages.push_back(std::move(s));
}

void SharedGlobalData::PushFrontUserErrorMessage(const char* text, va_list* args) {
  std::string s;
  FormatWithInsertsV(s, text, args);
  Report().userErrorMessages.push_front(std::move(s));
}

void SharedGlobalData::PushBackUserErrorMessage(const char* text, va_list* args) {
  std::string s;
  FormatWithInsertsV(s, text, args);
  Report().userErrorMessages.push_back(std::move(s));
}

void SharedGlobalData::EraseTranslator(uint32_t index) {
  ThreadErrorReport& r = Report();
  if (index >= r.translators.size()) return;
  r.translators.erase(r.translators.begin() + index);
  r.translatorRefCounts.erase(r.translatorRefCounts.begin() + index);
}

// The interface's own operations: they run the code of whichever module's
// table the object was created with.
const char* VornOutput::GetNextUserLogMessage() {
  if (GetLoggingMode() == OutputUserLogMessages)
    ReportError(ImproperCall,
                "Call to GetNextUserLogMessage not allowed when LoggingMode is set to OutputUserLogMessages.");
  const char* m = GetUserLogMessage();
  if (m) NextUserLogMessage();
  return m;
}

const char* VornOutput::GetNextLogMessage() {
  const char* m = GetErrorLogMessage();
  if (m) NextErrorLogMessage();
  return m;
}

VornOutput::~VornOutput() = default;

VornOutput* FindSharedGlobalData() {
  LoadedModules modules;
  while (modules.FindNextExporting("ZQ_VornToolbox_VornOutput_GetSharedGlobalData")) {
    auto fn = reinterpret_cast<int (*)(void**)>(
        Win::GetProcAddress(modules.GetHandle(), "ZQ_VornToolbox_VornOutput_GetSharedGlobalData"));
    if (!fn) continue;
    void* found = nullptr;
    fn(&found);
    if (found) return static_cast<VornOutput*>(found);
  }
  return nullptr;
}

VornOutput* PeekOutput() { return holder.object.load(std::memory_order_acquire); }

namespace {

// Finds or creates the object once, also when the first calls of two
// threads meet.
VornOutput* FindOrCreateOutput() {
  static std::recursive_mutex creating;
  std::lock_guard<std::recursive_mutex> lock(creating);
  if (VornOutput* out = holder.object.load(std::memory_order_acquire)) return out;
  static bool searching = false;
  VornOutput* found = nullptr;
  if (!searching) {
    searching = true;
    found = FindSharedGlobalData();
    searching = false;
  }
  if (!found) {
    found = new (std::nothrow) SharedGlobalData;
    if (!found) {
      // No object can hold the code: say so on the console and give up.
      std::fputs("VornToolbox: Internal error. (Error code -40): the output object could not be created.\n", stderr);
      throw VornOutput::PrivateException();
    }
    holder.owned = true;
  }
  holder.object.store(found, std::memory_order_release);
  return found;
}

}  // namespace

VornOutput* GetOutput() {
  VornOutput* out = holder.object.load(std::memory_order_acquire);
  if (!out) out = FindOrCreateOutput();
  CheckResources();
  return out;
}

}  // namespace VornToolbox

extern "C" int ZQ_VornToolbox_VornOutput_GetSharedGlobalData(void** out) {
  // PeekOutput is used so that being asked by another module never creates an object here; null
  // means there is none yet.
  if (out) *out = VornToolbox::PeekOutput();
  return 0;
}
