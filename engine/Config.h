// The caller's settings for one build, and the lookup of the files that ship
// beside the library.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace KVX {

class Config {
 public:
  void SetDeveloperLanguage(uint16_t languageId);
  void SetDistributionLanguage(uint16_t languageId);
  void SetBuildDir(const char* directory);
  void SetDataDirectory(const char* directory);
  void SetCallerModuleDirectory(const char* directory);
  void SetCustomLicense(const char* path);
  void AddLaunchCondition(const char* condition, const char* description);
  void SetDirectoryDlgInfo(int index, const char* text);
  void SetDirectoryDlgString(int index, const char* text);
  void SetReadme(const char* path);

  // Requires the build directory to be set (-31 otherwise).
  const std::string& GetBuildDir() const;
  const std::string& GetDataDirectory() const { return dataDirectory_; }
  const std::string& GetCallerModuleDirectory() const { return callerModuleDirectory_; }
  // The installer template of the distribution language.
  void GetMsiTemplatePath(std::string& out) const;
  // A file shipped beside the library: the caller's module directory first,
  // then the data directory. Not found: empty when optional, else -40.
  void GetKVXSourceFilePath(const char* fileName, std::string& out, bool optional) const;
  int GetLaunchConditionCount() const { return static_cast<int>(launchConditions_.size()); }
  void GetLaunchCondition(int index, std::string& condition, std::string& description) const;
  void ClearLaunchConditions() { launchConditions_.clear(); }
  std::string GetDirectoryDlgInfo(int index) const;
  std::string GetDirectoryDlgString(int index) const;
  std::string GetReadme() const { return readme_; }

  // Read directly by the builders.
  uint16_t developerLanguage = 9;
  uint16_t distributionLanguage = 9;
  int buildMode = 1;
  std::string customLicense;
  // -1: write nothing; 1: suppress the reboot; 0: normal reboot behaviour.
  int rebootSetting = -1;

 private:
  std::string buildDir_;
  std::string dataDirectory_;
  std::string callerModuleDirectory_;
  std::vector<std::pair<std::string, std::string>> launchConditions_;
  std::map<int, std::string> directoryDlgInfos_;
  std::map<int, std::string> directoryDlgStrings_;
  std::string readme_;
};

}  // namespace KVX
