#pragma once
// A dispatcher over a real runtime, with calls answered into futures the test waits on (each
// wait bounded).
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "app/dispatch/command_dispatcher.hpp"
#include "app/downloads/download_parts.hpp"
#include "app/runtime/runtime.hpp"
#include "p2p/core/manual_timer.hpp"

namespace corvetail::app::testing {

/// Records what the shell was asked to do.
class RecordingShell final : public ShellServices {
 public:
  void restart() override { ++restarts; }
  bool copy_to_clipboard(const std::string&) override { return false; }
  bool open_url(const std::string&) override { return false; }
  std::atomic<int> restarts{0};
};

inline CommandEnv test_env(std::shared_ptr<ShellServices> shell = std::make_shared<RecordingShell>()) {
  auto [sender, receiver] = p2p::channel<SwarmCommand>(4);
  CommandEnv env{AppState(std::move(sender), std::make_shared<p2p::ManualTimerSource>(), downloads::make_download_parts)};
  env.shell = std::move(shell);
  return env;
}

/// An answer that is expected to come.
inline CommandAnswer wait_for(std::future<CommandAnswer>& answer) {
  if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    return command_failure("the test waited 10 s for an answer that never came");
  }
  return answer.get();
}

/// An invocation whose answer lands in the returned future; `payload` null means raw bytes.
inline std::pair<Invocation, std::future<CommandAnswer>> invocation_of(std::string name, const char* payload) {
  auto promise = std::make_shared<std::promise<CommandAnswer>>();
  auto answered = promise->get_future();
  Invocation invocation{std::move(name),
                        payload ? std::make_shared<const nlohmann::json>(nlohmann::json::parse(payload)) : nullptr,
                        [promise](CommandAnswer answer) { promise->set_value(std::move(answer)); }};
  return {std::move(invocation), std::move(answered)};
}

/// Dispatches (answering "not found" for unknown names) and waits for the answer.
inline CommandAnswer call(CommandDispatcher& dispatcher, std::string name, const char* payload = "{}") {
  auto [invocation, answered] = invocation_of(std::move(name), payload);
  dispatcher.dispatch_or_reject(std::move(invocation));
  return wait_for(answered);
}

}  // namespace corvetail::app::testing
