// One run of the uniquifier: its settings and the re-keying of a database
// and its external cabinets, both or neither.
#pragma once

#include <string>

#include "kits/uniquifier/KeyMap.h"

namespace Uniquifier {

class Run {
 public:
  static Run& Get();

  void Open();
  void SetInputMsi(const char* path);
  void SetKey(const char* key);
  void AutoKeyTrunc(int truncate);
  void Uniquify();
  void Close();

 private:
  void RequireOpen() const;
  // Rewrites every table of db with the keys, and commits it.
  void Rewrite(MsiDatabase& db, const KeyMap& keys);
  bool open_ = false;
  bool truncate_ = false;
  std::string path_;
  std::string key_;
};

}  // namespace Uniquifier
