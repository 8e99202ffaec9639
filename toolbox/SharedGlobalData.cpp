/*
 * Supplies the output object that the modules of a process share and implements its longer
 * operations. GetOutput returns the cached pointer, else asks the loaded modules through an
 * exported function, else creates the object here. The module that created the object also deletes
 * it, when its static holder is destroyed. User messages are appended to one log and read through
 * two cursors, one over the whole log and one that starts at the first message pushed while an
 * error code is set.
 */
#include "toolbox/SharedGlobalData.h"

#include <cstdio>
#include <cstdlib>
#include <new>

#include "platform/Handles.h"
#include "toolbox/DynamicLibrary.h"
#include "toolbox/Errors.h"
#include "toolbox/Strings.h"

namespace VornToolbox {

namespace {

// The owned flag is set just where GetOutput creates the object. A pointer found in another module
// leaves it false, so this destructor does not touch that object.
struct SharedGlobalDataHolder {
  bool owned = false;
  VornOutput* object = nullptr;
  ~SharedGlobalDataHolder() {
    if (owned && object) {
      owned = false;
      // The object's own destructor deletes the lock but does not close the log file, so the
      // handle is closed here first.
      if (Win::HANDLE h = object->GetDebugLogHandle()) {
        Win::CloseHandle(h);
        object->SetDebugLogHandle(nullptr);
      }
      delete object;
      object = nullptr;
    }
  }
};

SharedGlobalDataHolder holder;

}  // namespace

SharedGlobalData::SharedGlobalData() {
  Win::InitializeCriticalSection(&lock_);
  Win::LONGLONG frequency = 0, counter = 0;
  if (Win::QueryPerformanceFrequency(&frequency) && frequency != 0 && Win::QueryPerformanceCounter(&counter)) {
    counterFrequency_ = frequency;
    startCounter_ = counter;
  } else {
    // Without a performance counter the start time is in milliseconds, and the frequency of 0
    // tells readers which unit applies.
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
  // The cursor is set once. After reading past the end it needs no reset: with 2 messages read its
  // index is 2, which is where the next push lands.
  if (!userLogCursor_.valid) {
    userLogCursor_.index = last;
    userLogCursor_.valid = true;
  }
  // A message pushed without an error code ends the error run, so the next one pushed with a code
  // starts a new run.
  if (errorCode_ == 0) {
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
  debugErrorMessages_.push_front(std::move(s));
}

void SharedGlobalData::PushBackDebugErrorMessage(const char* format, va_list* args) {
  std::string s;
  FormatV(s, format, args);
  debugErrorMessages_.push_back(std::move(s));
}

void SharedGlobalData::PushFrontUserErrorMessage(const char* text, va_list* args) {
  std::string s;
  FormatWithInsertsV(s, text, args);
  userErrorMessages_.push_front(std::move(s));
}

void SharedGlobalData::PushBackUserErrorMessage(const char* text, va_list* args) {
  std::string s;
  FormatWithInsertsV(s, text, args);
  userErrorMessages_.push_back(std::move(s));
}

void SharedGlobalData::EraseTranslator(uint32_t index) {
  if (index >= translators_.size()) return;
  // The two vectors are parallel, so both must lose the same index.
  translators_.erase(translators_.begin() + index);
  translatorRefCounts_.erase(translatorRefCounts_.begin() + index);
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

VornOutput* PeekOutput() { return holder.object; }

VornOutput* GetOutput() {
  if (holder.object) return holder.object;
  // Keeps a GetOutput call made during the search from starting a second search.
  static bool searching = false;
  if (!searching) {
    searching = true;
    holder.object = FindSharedGlobalData();
    searching = false;
  }
  if (!holder.object) {
    holder.object = new (std::nothrow) SharedGlobalData;
    if (!holder.object) {
      // No object can hold the code: say so on the console and give up.
      std::fputs("VornToolbox: Internal error. (Error code -40): the output object could not be created.\n", stderr);
      throw VornOutput::PrivateException();
    }
    holder.owned = true;
  }
  CheckResources();
  return holder.object;
}

}  // namespace VornToolbox

extern "C" int ZQ_VornToolbox_VornOutput_GetSharedGlobalData(void** out) {
  // PeekOutput is used so that being asked by another module never creates an object here; null
  // means there is none yet.
  if (out) *out = VornToolbox::PeekOutput();
  return 0;
}
