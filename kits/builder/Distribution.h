// The one distribution the builder holds between WBOpen and WBClose, and the
// checks of its settings.
#pragma once

#include <string>

namespace VornBuilder {

// A refused call: the result for the caller and why, for the debug log.
struct Refusal {
  int result;
  std::string reason;
};

class Distribution {
 public:
  static Distribution& Get();

  void Open();
  void Close();
  void SetOutputRoot(const char* path);
  void SetGuid(const char* guid);
  void SetVersion(const char* version);
  void SetIniTemplatePath(const char* path);
  void SetEulaOutputRoot(const char* path);
  void SetEulaInputRoot(const char* path);

  bool IsOpen() const { return open_; }
  const std::string& GetOutputRoot() const { return outputRoot_; }

 private:
  void RequireOpen() const;
  bool open_ = false;
  std::string outputRoot_;
  std::string guid_;
  std::string version_;
  std::string iniTemplatePath_;
  std::string eulaOutputRoot_;
  std::string eulaInputRoot_;
};

// Raise a Refusal unless the text is one line of text.
void CheckText(const char* name, const char* text);
// A dotted version: one to four numbers of at most five digits each.
bool IsDottedVersion(const std::string& text);
// X:\... or \\server\share\...
bool IsAbsoluteWindowsPath(const std::string& text);

}  // namespace VornBuilder
