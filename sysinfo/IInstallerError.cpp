/*
 * Builds the texts of an error on demand and keeps them in a reference-counted State that copies
 * of the error share. what() asks GetFullText, which gets the user message from a string resource
 * and the debug message from the template; both go through FormatTemplate, which calls the derived
 * class's FormatArg for numbered placeholders. When memory runs out, fixed texts stand in, so the
 * getters still return a usable string. The derived errors at the end supply only their arguments
 * and a template.
 */
#include "sysinfo/IInstallerError.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <sstream>
#include <string>

#include "platform/CodePage.h"
#include "platform/Modules.h"
#include "toolbox/DynamicLibrary.h"

namespace ZQInstallerError {

namespace {

const char kNoBuffer[] = "<Unable to allocate message string buffer>";
const char kNoDebugMessage[] = "<No Debug Message>";
const char kInvalidArgument[] = "<Invalid argument number!>";

}  // namespace

// Shared by every copy of one error.
struct IInstallerError::State {
  // Starts at 1 for the error that creates the State; copies add to it and Release takes away.
  std::atomic<int> references{1};
  // Recursive because the text builders call one another while holding it: what() locks, then
  // GetFullText and GetDebugMessage lock again on the same thread.
  std::recursive_mutex lock;
  std::string file;
  std::optional<std::string> debugTemplate;
  std::optional<std::string> fullText;
  std::optional<std::string> userMessage;
  std::optional<std::string> debugMessage;
};

// Only stores its inputs. Nothing can be formatted yet, since FormatArg is pure virtual here and
// the derived part with the arguments does not exist until later.
IInstallerError::IInstallerError(const char* file, int line, uint32_t code, ModuleGetter moduleGetter,
                                 uint32_t stringId, const char* debugTemplate)
    : code_(code), stringId_(stringId), line_(line), moduleGetter_(moduleGetter), state_(new State) {
  state_->file = file ? file : "<No File>";
  if (debugTemplate) state_->debugTemplate = debugTemplate;
}

IInstallerError::IInstallerError(const IInstallerError& other)
    : std::exception(other),
      code_(other.code_),
      stringId_(other.stringId_),
      line_(other.line_),
      moduleGetter_(other.moduleGetter_),
      state_(other.state_) {
  ++state_->references;
}

IInstallerError& IInstallerError::operator=(const IInstallerError& other) {
  if (state_ == other.state_) return *this;
  // The new reference is taken before the old one is released, and the fields are copied last
  // because Release may delete the State that state_ still points to.
  ++other.state_->references;
  Release();
  code_ = other.code_;
  stringId_ = other.stringId_;
  line_ = other.line_;
  moduleGetter_ = other.moduleGetter_;
  state_ = other.state_;
  return *this;
}

IInstallerError::~IInstallerError() { Release(); }

void IInstallerError::Release() {
  if (--state_->references == 0) delete state_;
}

const char* IInstallerError::GetFile() const { return state_->file.c_str(); }

// The cast lets a const call fill the shared cache. Exceptions are swallowed because one leaving a
// noexcept function would end the process. The returned pointer stays good after unlocking, as a
// full text once stored is not replaced while the State lives.
const char* IInstallerError::what() const noexcept {
  auto* self = const_cast<IInstallerError*>(this);
  std::lock_guard<std::recursive_mutex> g(state_->lock);
  try {
    self->GetFullText();
  } catch (...) {
  }
  return state_->fullText ? state_->fullText->c_str() : kNoBuffer;
}

uint32_t IInstallerError::GetFullText() {
  std::lock_guard<std::recursive_mutex> g(state_->lock);
  if (state_->fullText) return static_cast<uint32_t>(state_->fullText->size());
  if (!state_->userMessage) FormatUserMessage();
  const char* debug = GetDebugMessage();
  const char* user = state_->userMessage ? state_->userMessage->c_str() : kNoBuffer;
  try {
    // The 64 spare characters cover the fixed text (23), two ints of up to 11 characters each and
    // the terminator, 46 in all. The resize below cuts off what is left over.
    std::string text(state_->file.size() + std::strlen(user) + std::strlen(debug) + 64, '\0');
    int n = std::snprintf(text.data(), text.size(), "%s(%d): IInstallerError %d\n%s\n%s\n", state_->file.c_str(), line_,
                          static_cast<int>(code_), user, debug);
    if (n < 0) return 0;
    text.resize(static_cast<size_t>(n));
    state_->fullText = std::move(text);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  return static_cast<uint32_t>(state_->fullText->size());
}

const char* IInstallerError::GetDebugMessage() {
  std::lock_guard<std::recursive_mutex> g(state_->lock);
  if (!state_->debugTemplate) return kNoDebugMessage;
  if (!state_->debugMessage) FormatDebugMessage();
  return state_->debugMessage ? state_->debugMessage->c_str() : kNoBuffer;
}

const char* IInstallerError::GetUserMessage() {
  std::lock_guard<std::recursive_mutex> g(state_->lock);
  if (!state_->userMessage) FormatUserMessage();
  return state_->userMessage ? state_->userMessage->c_str() : kNoBuffer;
}

// The buffer goes back through the virtual FreeMessageString, so an override of LoadMessageString
// can pair its own way of freeing. The expanded text comes from FormatTemplate's new[] and is
// deleted here. On failure userMessage stays unset and the next request tries again.
void IInstallerError::FormatUserMessage() {
  std::lock_guard<std::recursive_mutex> g(state_->lock);
  char* buffer = nullptr;
  LoadMessageString(&buffer);
  if (!buffer) return;
  char* text = nullptr;
  FormatTemplate(&text, buffer);
  FreeMessageString(buffer);
  if (!text) return;
  try {
    state_->userMessage = std::string(text);
  } catch (const std::bad_alloc&) {
  }
  delete[] text;
}

void IInstallerError::FormatDebugMessage() {
  std::lock_guard<std::recursive_mutex> g(state_->lock);
  if (!state_->debugTemplate) return;
  char* text = nullptr;
  FormatTemplate(&text, state_->debugTemplate->c_str());
  if (!text) return;
  try {
    state_->debugMessage = std::string(text);
  } catch (const std::bad_alloc&) {
  }
  delete[] text;
}

void IInstallerError::LoadMessageString(char** buffer) {
  *buffer = nullptr;
  Win::HMODULE module = moduleGetter_ ? moduleGetter_(code_) : VornToolbox::GetOwnModuleHandle();
  // Grows while the string may have been cut (Windows cuts at size - 1).
  for (int size = 256;; size += 256) {
    char* b = new (std::nothrow) char[static_cast<size_t>(size)];
    if (!b) return;
    int length = Win::LoadStringA(module, stringId_, b, size);
    // With 256 bytes, a length up to 253 is accepted; 254 or 255 may mean a cut string, so the
    // loop retries with 512. A length of 0 is accepted at once.
    if (length < size - 2) {
      *buffer = b;
      return;
    }
    delete[] b;
  }
}

void IInstallerError::FreeMessageString(char* buffer) { delete[] buffer; }

// The marker goes into the text in place of the argument. FormatTemplate ignores the returned
// false, so the rest of the template is still expanded.
bool IInstallerError::InvalidArg(std::ostream& out) {
  out << kInvalidArgument;
  return false;
}

void IInstallerError::FormatTemplate(char** out, const char* templ) {
  *out = nullptr;
  std::ostringstream text;
  for (const char* p = templ; p && *p;) {
    // The test of p[1] keeps a lead byte right before the terminator from carrying p past the end;
    // such a byte is copied alone below.
    if (Win::IsDBCSLeadByteEx(Win::CP_ACP, static_cast<Win::BYTE>(*p)) && p[1]) {
      text.write(p, 2);  // a trail byte is never a '%'
      p += 2;
      continue;
    }
    if (*p != '%') {
      text.put(*p++);
      continue;
    }
    char next = p[1];
    if (next == '%') {
      text.put('%');
      p += 2;
    } else if (next == '0') {
      // "%0" ends the text here, and whatever follows it in the template is dropped.
      break;
    } else if (next >= '1' && next <= '9') {
      uint32_t number = 0;
      // Takes all the digits, so "%12" is argument 12 and not argument 1 followed by a "2".
      for (p += 1; *p >= '0' && *p <= '9'; ++p) number = number * 10 + static_cast<uint32_t>(*p - '0');
      FormatArg(number, text);
    } else {
      // A lone '%' is kept as it is, and the character after it goes through the loop in the
      // normal way.
      text.put('%');
      ++p;
    }
  }
  std::string result = text.str();
  char* copy = new (std::nothrow) char[result.size() + 1];
  if (!copy) return;
  std::memcpy(copy, result.c_str(), result.size() + 1);
  *out = copy;
}

}  // namespace ZQInstallerError

using ZQInstallerError::IInstallerError;

CRefCountedText::CRefCountedText(const char* text) {
  // A null text becomes an empty string, so Get() does not return null.
  size_t n = text ? std::strlen(text) : 0;
  text_ = new char[n + 1];
  if (n) std::memcpy(text_, text, n);
  text_[n] = '\0';
}

CRefCountedText::~CRefCountedText() { delete[] text_; }

CVORNUNIST_INVALID_OR_MISSING_OBJ_INFO::CVORNUNIST_INVALID_OR_MISSING_OBJ_INFO(const char* file, int line,
                                                                               const char* debugTemplate)
    : IInstallerError(file, line, 0, nullptr, 0, debugTemplate) {}

// This error has no arguments, so a numbered placeholder in its template turns into the
// invalid-argument marker.
bool CVORNUNIST_INVALID_OR_MISSING_OBJ_INFO::FormatArg(uint32_t, std::ostream& out) const { return InvalidArg(out); }

CVORNUNIST_CANNOT_ACCESS_REGISTRY::CVORNUNIST_CANNOT_ACCESS_REGISTRY(const char* file, int line,
                                                                     const RefCountedTextPtr& path, uint32_t win32Error,
                                                                     const char* debugTemplate)
    : IInstallerError(file, line, 0, nullptr, 0, debugTemplate), path_(path), win32Error_(win32Error) {}

// With path "Software\X" and error 5 the default template reads "Cannot access the registry at
// Software\X (system error 5)." A null path prints as nothing.
bool CVORNUNIST_CANNOT_ACCESS_REGISTRY::FormatArg(uint32_t number, std::ostream& out) const {
  if (number == 1) {
    out << GetPath();
    return true;
  }
  if (number == 2) {
    out << win32Error_;
    return true;
  }
  return InvalidArg(out);
}

CVORNUNIST_MSIERROR::CVORNUNIST_MSIERROR(const char* file, int line, uint32_t msiError, const char* debugTemplate)
    : IInstallerError(file, line, 0, nullptr, 0, debugTemplate), msiError_(msiError) {}

bool CVORNUNIST_MSIERROR::FormatArg(uint32_t number, std::ostream& out) const {
  if (number == 1) {
    out << msiError_;
    return true;
  }
  return InvalidArg(out);
}
