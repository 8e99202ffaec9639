/*
 * Stands between the code under test and the distribution builder. Each table entry turns its
 * arguments into text and hands them to Record, which logs the call and picks the answer. The
 * table holds plain functions that cannot carry an object, so they reach the live BuilderRecorder
 * through one pointer that its constructor sets and its destructor clears. Only one recorder may
 * therefore live at a time, and the table must not be called outside that life.
 */
#include "engine/VornBuilderRecorder.h"

#include <functional>

namespace KvxTest {

namespace {

BuilderRecorder* current = nullptr;

// A null must be spelled out: building a std::string from it is undefined, and an empty argument
// should look different in the log.
std::string Text(const char* s) { return s ? s : "(null)"; }

// Logs first, so the call is kept even if an action throws. A fixed result wins over an action,
// and the library runs only when the test set neither: with results WBBuild = 5 the log gains
// WBBuild() and 5 comes back.
int Record(const char* name, const std::string& args, const std::function<int()>& pass) {
  current->calls.push_back(std::string(name) + "(" + args + ")");
  auto found = current->results.find(name);
  if (found != current->results.end()) return found->second;
  auto action = current->actions.find(name);
  return action != current->actions.end() ? action->second() : pass();
}

const KVX::VornBuilderApi& Lib() { return KVX::LinkedVornBuilder(); }

// Entries fill VornBuilderApi by position, so their order must follow its members; two entries of
// the same signature would still compile when swapped.
const KVX::VornBuilderApi recording = {
    [](int m) { return Record("WBOpen", std::to_string(m), [&] { return Lib().WBOpen(m); }); },
    [](const char* p) { return Record("WBSetDistOutputRoot", Text(p), [&] { return Lib().WBSetDistOutputRoot(p); }); },
    [](const char* p) { return Record("WBSetDistGUID", Text(p), [&] { return Lib().WBSetDistGUID(p); }); },
    [](const char* p) { return Record("WBSetDistVersion", Text(p), [&] { return Lib().WBSetDistVersion(p); }); },
    [](const char* p) {
      return Record("WBSetDistIniTemplatePath", Text(p), [&] { return Lib().WBSetDistIniTemplatePath(p); });
    },
    [](const char* p) { return Record("WBSetEULAOutputRoot", Text(p), [&] { return Lib().WBSetEULAOutputRoot(p); }); },
    [](const char* p) { return Record("WBSetEULAInputRoot", Text(p), [&] { return Lib().WBSetEULAInputRoot(p); }); },
    [](const char* p) {
      return Record("WBSetDistExeSourcePath", Text(p), [&] { return Lib().WBSetDistExeSourcePath(p); });
    },
    [](const char* p) {
      return Record("WBSetMergedOutputPath", Text(p), [&] { return Lib().WBSetMergedOutputPath(p); });
    },
    [](const char* p) { return Record("WBSetMergedName", Text(p), [&] { return Lib().WBSetMergedName(p); }); },
    [](int l) {
      return Record("WBSetMergedLanguage", std::to_string(l), [&] { return Lib().WBSetMergedLanguage(l); });
    },
    [](int l) {
      return Record("WBSetMergedDefaultLanguage", std::to_string(l),
                    [&] { return Lib().WBSetMergedDefaultLanguage(l); });
    },
    [](const char* m, const char* f, const char* s, const char* d, int v) {
      return Record("WBSetProductInfo",
                    Text(m) + "," + Text(f) + "," + Text(s) + "," + Text(d) + "," + std::to_string(v),
                    [&] { return Lib().WBSetProductInfo(m, f, s, d, v); });
    },
    [](const char* m, const char* f, int s) {
      return Record("WBSetFeatureState", Text(m) + "," + Text(f) + "," + std::to_string(s),
                    [&] { return Lib().WBSetFeatureState(m, f, s); });
    },
    [](const char* m, const char* p, const char* v) {
      return Record("WBSetPropertyValue", Text(m) + "," + Text(p) + "," + Text(v),
                    [&] { return Lib().WBSetPropertyValue(m, p, v); });
    },
    [](const char* p) {
      return Record("WBSetVolumeLabelDefault", Text(p), [&] { return Lib().WBSetVolumeLabelDefault(p); });
    },
    [](const char* p) {
      return Record("WBSetDiskLabelDefault", Text(p), [&] { return Lib().WBSetDiskLabelDefault(p); });
    },
    [](const char* p) { return Record("WBSetVolumeMarkName", Text(p), [&] { return Lib().WBSetVolumeMarkName(p); }); },
    [] { return Record("WBBuild", "", [] { return Lib().WBBuild(); }); },
    [] { return Record("WBClose", "", [] { return Lib().WBClose(); }); },
};

}  // namespace

BuilderRecorder::BuilderRecorder() {
  // Set before the table goes live, so its functions find their recorder from the first call; the
  // destructor undoes the two steps in reverse.
  current = this;
  previous_ = KVX::SetVornBuilder(&recording);
}

BuilderRecorder::~BuilderRecorder() {
  KVX::SetVornBuilder(previous_);
  current = nullptr;
}

std::vector<std::string> BuilderRecorder::Names() const {
  std::vector<std::string> names;
  // Cuts at the first bracket, so WBSetDistGUID(G) gives WBSetDistGUID and brackets within the
  // arguments do no harm.
  for (auto& c : calls) names.push_back(c.substr(0, c.find('(')));
  return names;
}

bool BuilderRecorder::Called(const std::string& name) const {
  for (auto& n : Names())
    if (n == name) return true;
  return false;
}

}  // namespace KvxTest
