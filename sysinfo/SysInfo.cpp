/*
 * Collects the reset callbacks that lists register and runs them in registration order.
 */
#include "sysinfo/SysInfo.h"

#include <vector>

#include "sysinfo/SysInfoInternal.h"

namespace SysInfo {

namespace detail {

namespace {
std::vector<std::function<void()>>& Resets() {
  // A function-local static exists by the first registration, even one made during static
  // initialisation.
  static std::vector<std::function<void()>> resets;
  return resets;
}
}  // namespace

void RegisterReset(std::function<void()> reset) { Resets().push_back(std::move(reset)); }

}  // namespace detail

void ResetForTests() {
  for (auto& reset : detail::Resets()) reset();
}

}  // namespace SysInfo
