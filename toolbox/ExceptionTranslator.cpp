#include "toolbox/ExceptionTranslator.h"

#include <cstdarg>
#include <exception>
#include <string>

#include "platform/Sync.h"
#include "toolbox/ErrorContext.h"
#include "toolbox/Errors.h"

namespace VornToolbox {

namespace {

bool FindTranslator(VornOutput* out, ExceptionTranslator translator, uint32_t& index) {
  for (uint32_t i = 0; i < out->GetTranslatorCount(); ++i)
    if (out->GetTranslator(i) == translator) {
      index = i;
      return true;
    }
  return false;
}

void PushDetailLine(VornOutput* out, const char* format, ...) {
  va_list args;
  va_start(args, format);
  out->PushBackDebugErrorMessage(format, &args);
  va_end(args);
}

// An exception no translator claims stays -1; the lines of its text are
// the report's detail lines.
void ReportUnclaimed(const char* text) {
  {
    // The braces end the lock before the raise. Blank lines are dropped, so a text of "a", an
    // empty line and "b" gives two detail lines.
    VornOutput* out = GetOutput();
    CriticalSectionLock lock(out);
    std::string all = text ? text : "";
    size_t start = 0;
    while (start < all.size()) {
      size_t end = all.find('\n', start);
      if (end == std::string::npos) end = all.size();
      std::string line = all.substr(start, end - start);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty()) PushDetailLine(out, "     %s", line.c_str());
      // Without a final line break, end is the text's length, so start passes it and the loop
      // stops.
      start = end + 1;
    }
  }
  ReportErrorCode(UnknownException);
}

}  // namespace

// Registering the same translator again adds a reference to its entry, so it is called only once
// per exception.
bool AddExceptionTranslator(ExceptionTranslator translator) {
  VornOutput* out = GetOutput();
  uint32_t i;
  if (FindTranslator(out, translator, i))
    out->AddTranslatorRef(i);
  else
    out->AppendTranslator(translator);
  return true;
}

void RemoveExceptionTranslator(ExceptionTranslator translator) {
  VornOutput* out = GetOutput();
  uint32_t i;
  if (!FindTranslator(out, translator, i)) return;
  if (out->GetTranslatorRefCount(i) > 0) out->ReleaseTranslatorRef(i);
  // While an exception unwinds, the scope that registered the translator ends before the handler
  // runs. The entry therefore stays, with no references, until the report is flushed or deferred
  // and the purge removes it.
  if (!IsExceptionUnwinding() && out->GetTranslatorRefCount(i) == 0) out->EraseTranslator(i);
}

void PurgeExceptionTranslators() {
  VornOutput* out = GetOutput();
  // Runs from the back, so an erased entry does not shift those still to be checked.
  for (uint32_t i = out->GetTranslatorCount(); i-- > 0;)
    if (out->GetTranslatorRefCount(i) == 0) out->EraseTranslator(i);
}

void CallExceptionTranslators() {
  VornOutput* out = GetOutput();
  uint32_t count = out->GetTranslatorCount();
  // A translator may change the list. Entries added meanwhile are not called, and the second test
  // keeps the index inside a list that has shrunk.
  for (uint32_t i = 0; i < count && i < out->GetTranslatorCount(); ++i) {
    ExceptionTranslator t = out->GetTranslator(i);
    try {
      // The private exception means the translator has claimed the error, and it ends the search.
      // A normal return or any other exception leads to the next translator.
      t();
    } catch (const VornOutput::PrivateException&) {
      throw;
    } catch (...) {
    }
  }
}

void TranslateCurrentException() {
  CallExceptionTranslators();
  try {
    // Throws the current exception again to learn its type. Without a current exception this would
    // end the program, so callers must be inside a handler.
    throw;
  } catch (const VornOutput::PrivateException&) {
    throw;
  } catch (const std::exception& e) {
    ReportUnclaimed(e.what());
  } catch (...) {
    ReportErrorCode(UnknownException);
  }
  // Reached when the report above returned because another one was open. Callers rely on this
  // function leaving by a throw.
  throw VornOutput::PrivateException();
}

ExceptionReporter::ExceptionReporter(ExceptionTranslator translator)
    : translator_(translator), registered_(AddExceptionTranslator(translator)) {}

ExceptionReporter::~ExceptionReporter() {
  if (registered_) RemoveExceptionTranslator(translator_);
}

namespace {

// Each text takes exactly one unsigned value, the code, which the caller has to pass.
const char* MessageForCode(uint32_t code) {
  switch (code) {
    case Win::EXCEPTION_ACCESS_VIOLATION: return "Access violation! Structured exception code %u";
    case Win::EXCEPTION_ARRAY_BOUNDS_EXCEEDED: return "Array bounds exceeded! Structured exception code %u";
    case Win::EXCEPTION_STACK_OVERFLOW: return "Stack overflow! Structured exception code %u";
    case Win::EXCEPTION_INVALID_HANDLE: return "Invalid Win32 handle! Structured exception code %u";
    case Win::EXCEPTION_ILLEGAL_INSTRUCTION: return "Illegal instruction! Structured exception code %u";
    case Win::EXCEPTION_FLT_DIVIDE_BY_ZERO:
    case Win::EXCEPTION_INT_DIVIDE_BY_ZERO: return "Divide by zero error! Structured exception code %u";
    case Win::EXCEPTION_FLT_OVERFLOW:
    case Win::EXCEPTION_FLT_UNDERFLOW:
    case Win::EXCEPTION_INT_OVERFLOW: return "Numeric overflow/underflow! Structured exception code %u";
    default: return "Runtime error! Structured exception code %u";
  }
}

void ReportDelayLoad(uint32_t code, Win::EXCEPTION_POINTERS* pointers) {
  const Win::DelayLoadInfo* info = nullptr;
  // The first exception parameter carries the address of the delay-load details. Without it only
  // the code can be reported.
  if (pointers && pointers->ExceptionRecord && pointers->ExceptionRecord->NumberParameters > 0)
    info = reinterpret_cast<const Win::DelayLoadInfo*>(pointers->ExceptionRecord->ExceptionInformation[0]);
  if (!info) {
    ReportError(FatalRuntimeError, "Runtime error! Structured exception code %u", code);
    return;
  }
  // The guards end in reverse order and each puts its line in front, so the report reads error,
  // module, procedure name and then the ordinal line.
  VORN_GUARD("Error %u occurred in delay-loaded module! Structured exception code %u", info->dwLastError, code);
  VORN_GUARD("Module name: %s Module handle: %u", info->szDll ? info->szDll : "",
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(info->hmodCur)));
  VORN_GUARD("Proc name: %s",
             info->dlp.fImportByName && info->dlp.szProcName ? info->dlp.szProcName : "<not imported by name>");
  ReportError(FatalRuntimeError, "Proc ordinal: %u Proc Address: %u Actual proc: %u", info->dlp.dwOrdinal,
              static_cast<unsigned>(reinterpret_cast<uintptr_t>(info->ppfn)),
              static_cast<unsigned>(reinterpret_cast<uintptr_t>(info->pfnCur)));
}

void Translate(Win::DWORD code, Win::EXCEPTION_POINTERS* pointers) { TranslateStructuredException(code, pointers); }

}  // namespace

void TranslateStructuredException(uint32_t exceptionCode, Win::EXCEPTION_POINTERS* pointers) {
  if (exceptionCode == Win::EXCEPTION_DELAYLOAD_MODULE || exceptionCode == Win::EXCEPTION_DELAYLOAD_PROC)
    ReportDelayLoad(exceptionCode, pointers);
  else
    ReportError(FatalRuntimeError, MessageForCode(exceptionCode), exceptionCode);
  // The raise returned because another error is being reported: its lines
  // joined that report. The fault cannot go on here, so that report is the
  // one that leaves.
  throw VornOutput::PrivateException();
}

namespace {

// What the thread holds of the output object at a recovery point, to be
// given back when the frames below it are left by a stack overflow.
class OutputHolds {
 public:
  explicit OutputHolds(VornOutput* out)
      : lockDepth_(Win::GetCriticalSectionRecursion(out->GetLock())),
        exceptionCount_(out->GetExceptionCount()),
        errorPending_(out->GetErrorPending()) {
    uint32_t count = out->GetTranslatorCount();
    translatorsKept_ = count <= kMaxTranslators;
    for (uint32_t i = 0; translatorsKept_ && i < count; ++i)
      translators_[translatorCount_++] = {out->GetTranslator(i), out->GetTranslatorRefCount(i)};
  }

  void GiveBack(VornOutput* out) const {
    while (Win::GetCriticalSectionRecursion(out->GetLock()) > lockDepth_) Win::LeaveCriticalSection(out->GetLock());
    CriticalSectionLock lock(out);
    out->SetExceptionCount(exceptionCount_);
    out->SetErrorPending(errorPending_);
    if (!translatorsKept_) return;
    // References taken by the frames that were left; their entries stay
    // listed at 0 until the report is flushed.
    for (uint32_t i = 0; i < out->GetTranslatorCount(); ++i)
      while (out->GetTranslatorRefCount(i) > RefCountOf(out->GetTranslator(i))) out->ReleaseTranslatorRef(i);
  }

 private:
  static constexpr uint32_t kMaxTranslators = 8;
  struct Entry {
    ExceptionTranslator translator;
    uint32_t refCount;
  };

  uint32_t RefCountOf(ExceptionTranslator translator) const {
    for (uint32_t i = 0; i < translatorCount_; ++i)
      if (translators_[i].translator == translator) return translators_[i].refCount;
    return 0;
  }

  Win::LONG lockDepth_;
  uint32_t exceptionCount_;
  bool errorPending_;
  bool translatorsKept_;
  uint32_t translatorCount_ = 0;
  Entry translators_[kMaxTranslators];
};

}  // namespace

void RunWithStackOverflowRecovery(void (*work)(void*), void* context) {
  VornOutput* out = GetOutput();
  OutputHolds holds(out);
  if (Win::CallWithStackOverflowRecovery(work, context)) return;
  holds.GiveBack(out);
  TranslateStructuredException(Win::EXCEPTION_STACK_OVERFLOW, nullptr);
}

void RaisePendingStackOverflow() {
  if (Win::TakePendingStackOverflow()) TranslateStructuredException(Win::EXCEPTION_STACK_OVERFLOW, nullptr);
}

void EnableStructuredExceptionTranslation(bool enable) {
  // Passing false changes nothing; a translator already installed stays.
  if (enable) Win::SetSeTranslator(&Translate);
}

}  // namespace VornToolbox
