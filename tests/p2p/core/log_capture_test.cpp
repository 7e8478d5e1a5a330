#include "tests/p2p/core/log_capture.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace corvetail::p2p {
namespace {

// A worker of the code under test that logs while a test's captures come and go: each capture
// it wrote into must stay alive (the sanitized build reports the use of a freed logger).
TEST(LogCapture, AThreadStillLoggingWhenACaptureEndsWritesIntoNothingFreed) {
  std::atomic<bool> stop{false};
  std::atomic<int> written{0};
  std::thread worker([&] {
    while (!stop) {
      spdlog::info("worker line {}", written.load());
      ++written;
    }
  });
  for (int i = 0; i < 200; ++i) {
    testing::LogCapture log;
    const int before = written.load();
    while (written.load() < before + 2) std::this_thread::yield();
  }
  stop = true;
  worker.join();

  testing::LogCapture log;
  spdlog::info("after");
  EXPECT_EQ(log.lines_with("after"), std::vector<std::string>{"info after"}) << "the last capture is the one in use";
}

}  // namespace
}  // namespace corvetail::p2p
