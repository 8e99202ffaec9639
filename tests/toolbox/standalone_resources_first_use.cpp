// The first look at the module's string tables from several threads at once:
// every thread is answered yes, none while another one is still looking. A
// process of its own: the answer is kept once given.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "toolbox/Errors.h"

namespace {

TEST(ResourcesFirstUse, ThreadsThatAskAtOnceAreAllAnsweredYes) {
  constexpr int kThreads = 16;
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<int> answers(kThreads, -1);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      ++ready;
      while (!go.load()) {
      }
      answers[static_cast<size_t>(i)] = VornToolbox::CheckResources() ? 1 : 0;
    });
  while (ready.load() < kThreads) {
  }
  go = true;
  for (std::thread& thread : threads) thread.join();
  for (int i = 0; i < kThreads; ++i) EXPECT_EQ(answers[static_cast<size_t>(i)], 1) << "thread " << i;
}

}  // namespace
