// A table of the distribution builder's functions that records each call
// ("WBSetDistGUID(G)") and passes it on to the library, unless the test gave
// the function a result of its own. Installed for the life of the object.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/VornBuilderApi.h"

namespace KvxTest {

class BuilderRecorder {
 public:
  BuilderRecorder();
  ~BuilderRecorder();
  BuilderRecorder(const BuilderRecorder&) = delete;
  BuilderRecorder& operator=(const BuilderRecorder&) = delete;

  // Calls by name, in order, with their arguments.
  std::vector<std::string> calls;
  // Results that replace the library's, by function name.
  std::map<std::string, int> results;
  // Stand-ins for the library's functions, by name; their result is returned
  // (after `results`).
  std::map<std::string, std::function<int()>> actions;

  std::vector<std::string> Names() const;
  bool Called(const std::string& name) const;

 private:
  const KVX::VornBuilderApi* previous_;
};

}  // namespace KvxTest
