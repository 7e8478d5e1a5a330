#pragma once
// Captures the log lines written while it lives ("level text" each), at every level unless told.
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace corvetail::p2p::testing {

class LogCapture {
 public:
  /// It keeps the last 1,000 lines: a test of a whole node that looks for lines of its own
  /// passes a coarser `level`, or the trace lines of every pass of the swarm push them out.
  explicit LogCapture(spdlog::level::level_enum level = spdlog::level::trace)
      : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(1000)),
        logger_(std::make_shared<spdlog::logger>("capture", sink_)),
        previous_(spdlog::default_logger()) {
    sink_->set_pattern("%l %v");
    logger_->set_level(level);
    spdlog::set_default_logger(logger_);
  }
  // spdlog's free functions log through a bare pointer to the default logger, so a thread of the
  // code under test may still be writing into this one after it is swapped out: it is kept for
  // the rest of the process instead of being freed under that thread.
  ~LogCapture() {
    spdlog::set_default_logger(previous_);
    static std::mutex mutex;
    static std::vector<std::shared_ptr<spdlog::logger>> retired;
    std::lock_guard lock(mutex);
    retired.push_back(std::move(logger_));
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const {
    auto lines = sink_->last_formatted();
    for (auto& line : lines) {
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    }
    return lines;
  }
  /// The lines that contain `part`.
  std::vector<std::string> lines_with(const std::string& part) const {
    std::vector<std::string> found;
    for (auto& line : lines()) {
      if (line.find(part) != std::string::npos) found.push_back(line);
    }
    return found;
  }

 private:
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
  std::shared_ptr<spdlog::logger> logger_;
  std::shared_ptr<spdlog::logger> previous_;
};

}  // namespace corvetail::p2p::testing
