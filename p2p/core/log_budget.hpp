#pragma once
// LogBudget: a cap on the log lines of one kind that outside input can trigger (a peer's
// connections, messages or datagrams), so that nobody on the network can fill the log.
//
//   static LogBudget budget("[libp2p_tcp]", "accepted connection");
//   if (budget.allow()) spdlog::info("[libp2p_tcp] ...");
// Up to `lines` lines are written per `window`; the rest are only counted, and the first call
// of a later window writes one info line with that count:
//   "[libp2p_tcp] 1200 accepted connection log lines left out"
// A budget may be shared between threads.
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "p2p/core/timer.hpp"

namespace corvetail::p2p {

inline constexpr Duration kLogBudgetWindow = std::chrono::seconds(60);
inline constexpr int kLogBudgetLines = 32;

class LogBudget {
 public:
  /// `tag` opens the summary line and `kind` names the lines it counts.
  LogBudget(std::string tag, std::string kind, int lines = kLogBudgetLines, Duration window = kLogBudgetWindow);
  LogBudget(LogBudget&& other) noexcept;

  /// True when a line may be written at `now`; otherwise the line is counted as left out.
  bool allow(Instant now = Clock::now());

 private:
  std::unique_ptr<std::mutex> mutex_ = std::make_unique<std::mutex>();
  std::string tag_;
  std::string kind_;
  int lines_;
  Duration window_;
  std::optional<Instant> window_start_;
  int used_ = 0;
  int left_out_ = 0;
};

}  // namespace corvetail::p2p
