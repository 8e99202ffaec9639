// What every fuzz target shares: a scratch directory of the process that the
// registry, the lock files and the inputs live in, a file of it that holds the
// input bytes, and a guard that handles what a reader throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "toolbox/Errors.h"

namespace KvxFuzz {

// The host path of the process's scratch directory (made on first use; the
// environment variables of the layer point into it).
const std::string& ScratchDir();
// Writes the bytes to a file of the scratch directory; its host path.
std::string WriteInput(const std::string& name, const uint8_t* data, size_t size);
// The Windows form of a host path.
std::string Win(const std::string& hostPath);
// Ends the process with a report: a call reported success without its effect.
[[noreturn]] void Fault(const char* what);

// Runs f; an exception it throws is handled as the exports handle one.
// Whether f ran to its end.
template <class F>
bool Guarded(F f) {
  try {
    f();
    return true;
  } catch (...) {
    VornToolbox::HandleException();
    return false;
  }
}

}  // namespace KvxFuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
