// The frame of every exported function of the sibling kits: a failure is a
// Windows error code for the caller and a debug-log line saying why.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace Kits {

// Thrown by the kits' own checks.
struct KitFailure {
  uint32_t code;
  std::string reason;
};

[[noreturn]] void Fail(uint32_t code, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Runs body and returns 0, or the code of what it threw (KitFailure, an
// installer error, out of memory: 8, anything else: 1627), after writing
// "<function> failed with error <code>: <reason>" to the debug log.
// lastError and reason, when given, receive the code and why.
uint32_t RunKitCall(const char* function, const std::function<void()>& body, uint32_t* lastError = nullptr,
                    std::string* reasonOut = nullptr);

}  // namespace Kits
