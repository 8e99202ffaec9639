// Inside the installed-system lists: the process-wide slot of each list.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

namespace SysInfo::detail {

// Called by ResetForTests.
void RegisterReset(std::function<void()> reset);

// One list of the process, built by the first Get.
template <class List>
class ProcessList {
 public:
  explicit ProcessList(void (*build)(List&)) : build_(build) {
    RegisterReset([this] { Reset(); });
  }
  List* Get() {
    std::lock_guard<std::mutex> g(lock_);
    if (!list_) {
      auto list = std::make_unique<List>();
      build_(*list);
      list_ = std::move(list);
    }
    return list_.get();
  }
  void Reset() {
    std::lock_guard<std::mutex> g(lock_);
    list_.reset();
  }

 private:
  void (*build_)(List&);
  std::mutex lock_;
  std::unique_ptr<List> list_;
};

}  // namespace SysInfo::detail
