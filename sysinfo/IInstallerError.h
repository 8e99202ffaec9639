// The exception base of the installed-system code, ZQInstallerError::
// IInstallerError: where it was raised, a code, the string id of a user
// message and a debug-message template with numbered placeholders (%1, %2,
// ...) that a derived class fills. Texts are built on first demand, once,
// under the error's own lock, and shared by every copy of the error.
//
// Also the shared text holder CRefCountedText and the three errors of the
// installed-system lists.
#pragma once

#include <cstdint>
#include <exception>
#include <ostream>

#include "msidb/RefCount.h"
#include "platform/WinTypes.h"

namespace ZQInstallerError {

class IInstallerError : public std::exception {
 public:
  // Gives the module whose string table holds the user message of a code.
  using ModuleGetter = Win::HMODULE (*)(uint32_t code);

  // file null is "<No File>"; the template is copied.
  IInstallerError(const char* file, int line, uint32_t code, ModuleGetter moduleGetter, uint32_t stringId,
                  const char* debugTemplate);
  IInstallerError(const IInstallerError& other);
  IInstallerError& operator=(const IInstallerError& other);
  ~IInstallerError() override;

  // The full text (GetFullText).
  const char* what() const noexcept override;
  // Builds the full text "%s(%d): IInstallerError %d\n%s\n%s\n" of file,
  // line, code, user message and debug message; the count of characters, 0
  // when no text could be had.
  virtual uint32_t GetFullText();
  virtual void FormatUserMessage();
  virtual void FormatDebugMessage();
  // A new buffer with the string resource of the string id (empty when the
  // module holds none); null when memory is short.
  virtual void LoadMessageString(char** buffer);
  virtual void FreeMessageString(char* buffer);
  // Writes argument n; false (and "<Invalid argument number!>") for a number
  // the error does not have.
  virtual bool FormatArg(uint32_t number, std::ostream& out) const = 0;

  // "<No Debug Message>" without a template.
  const char* GetDebugMessage();
  const char* GetUserMessage();

  uint32_t GetCode() const { return code_; }
  uint32_t GetStringId() const { return stringId_; }
  int GetLine() const { return line_; }
  const char* GetFile() const;

 protected:
  // Expands the template's placeholders into a new text (*out stays null
  // when memory is short).
  void FormatTemplate(char** out, const char* templ);
  static bool InvalidArg(std::ostream& out);

 private:
  struct State;
  void Release();

  uint32_t code_;
  uint32_t stringId_;
  int line_;
  ModuleGetter moduleGetter_;
  State* state_;
};

}  // namespace ZQInstallerError

// A reference count and an owned, terminated copy of a text.
class CRefCountedText : public RefCount {
 public:
  explicit CRefCountedText(const char* text);
  ~CRefCountedText() override;
  CRefCountedText(const CRefCountedText&) = delete;
  CRefCountedText& operator=(const CRefCountedText&) = delete;
  const char* Get() const { return text_; }

 private:
  char* text_;
};

using RefCountedTextPtr = SmartPtr<CRefCountedText>;

// An entry without the information it needs (an empty cache key).
class CVORNUNIST_INVALID_OR_MISSING_OBJ_INFO : public ZQInstallerError::IInstallerError {
 public:
  CVORNUNIST_INVALID_OR_MISSING_OBJ_INFO(const char* file, int line,
                                         const char* debugTemplate = "Invalid or missing object information.");
  bool FormatArg(uint32_t number, std::ostream& out) const override;
};

// A registry key or value that could not be written: %1 the path, %2 the
// system error code.
class CVORNUNIST_CANNOT_ACCESS_REGISTRY : public ZQInstallerError::IInstallerError {
 public:
  CVORNUNIST_CANNOT_ACCESS_REGISTRY(const char* file, int line, const RefCountedTextPtr& path, uint32_t win32Error,
                                    const char* debugTemplate = "Cannot access the registry at %1 (system error %2).");
  bool FormatArg(uint32_t number, std::ostream& out) const override;
  const char* GetPath() const { return path_ ? path_->Get() : ""; }
  uint32_t GetWin32Error() const { return win32Error_; }

 private:
  RefCountedTextPtr path_;
  uint32_t win32Error_;
};

// A Windows Installer call that failed: %1 its code.
class CVORNUNIST_MSIERROR : public ZQInstallerError::IInstallerError {
 public:
  CVORNUNIST_MSIERROR(const char* file, int line, uint32_t msiError,
                      const char* debugTemplate = "Windows Installer error %1.");
  bool FormatArg(uint32_t number, std::ostream& out) const override;
  uint32_t GetMsiError() const { return msiError_; }

 private:
  uint32_t msiError_;
};
