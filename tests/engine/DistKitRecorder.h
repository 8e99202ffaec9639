// A kit and uniquifier table that records every call as "name(arg|arg)" and
// answers with results the test sets; it replaces the shipped libraries for
// its lifetime.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/DistKit.h"
#include "msidb/MsiObjects.h"
#include "support/TestSupport.h"

namespace KvxTest {

class KitRecorder {
 public:
  KitRecorder();
  ~KitRecorder();
  KitRecorder(const KitRecorder&) = delete;
  KitRecorder& operator=(const KitRecorder&) = delete;

  static KitRecorder& Current() { return *current_; }

  // Records the call; the result set for the function (0 by default).
  int Record(const char* function, std::initializer_list<std::string> arguments = {});
  // The calls recorded whose name is `function`, or all of them.
  std::vector<std::string> Calls(const std::string& function = std::string()) const;
  bool Called(const std::string& function) const { return !Calls(function).empty(); }
  void Clear() { calls_.clear(); }

  std::map<std::string, int> results;
  // Run inside the call of that name, before it answers.
  std::map<std::string, std::function<void()>> hooks;
  std::string installDirProperty = "INSTALLDIR";
  std::string fileKey = "app.exe.1";
  uint32_t msiHandle = 42;
  // The open database that zmdkConstReturn(3) hands out: the template's
  // Feature (MainFeature), ZQDependency and ZQPartDependency tables.
  MsiSmartPtr<MsiDatabase> database;
  uint32_t databaseHandle = 0;
  int lastError = 0;
  // The progress the kit reports inside zmdkClose and zmdkAddFile.
  std::string progressText = "Compressing";
  // What the merge-module functions answer (null: a null text).
  int moduleLanguage = 1033;
  std::string signature = "Module.1234";
  const char* moduleText = "Dep;0;1.0\n";
  const char* loadWhy = "";
  const char* loadLog = "merged";
  std::string mapPath = "C:\\out\\MergeModules.map";

  KVX::DistKit table = {};

 private:
  TempDir dir_;
  static KitRecorder* current_;
  const KVX::DistKit* previous_ = nullptr;
  std::vector<std::string> calls_;
};

}  // namespace KvxTest
