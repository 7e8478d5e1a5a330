#pragma once
// What the private chat tells the interface, and the one road it takes there. While the private
// chat holds its notifier quiet (during a bulk change it will announce once at the end), events
// are dropped without a word; otherwise each goes out under its event name with its payload.
//
//   notifier.notify(pchat_ui::ChatRequest{id, name});   // "pchat-request" {"id":…,"name":…}
//   notifier.notify(pchat_ui::AskRetrying{peer, 4});     // "pchat-ask-retry" {"peer_id":…,"wait":4}
#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "app/program/launch_args.hpp"
#include "app/records/event_payloads.hpp"

namespace corvetail::app {

namespace pchat_ui {
struct ChatsChanged {};
struct RequestsChanged {};
struct BlockedChanged {};
struct SettingsChanged {};
struct ChatRequest {
  std::string id;
  std::string name;
};
struct AccountChanged {
  std::vector<std::string> changes;
};
/// An ask for a chat with `peer_id` (its text form) waits `wait_secs` before it asks the busy
/// nodes again.
struct AskRetrying {
  std::string peer_id;
  std::uint64_t wait_secs = 0;
};
/// The same payload the gossip handling sends when a message is withdrawn.
using MessageDeleted = swarm_task::MessageDeleted;
}  // namespace pchat_ui

using PchatUiEvent = std::variant<pchat_ui::ChatsChanged, pchat_ui::RequestsChanged, pchat_ui::BlockedChanged,
                                  pchat_ui::SettingsChanged, pchat_ui::ChatRequest, pchat_ui::AccountChanged,
                                  pchat_ui::MessageDeleted, pchat_ui::AskRetrying>;

/// The event's name and its JSON payload.
std::pair<std::string_view, std::string> pchat_ui_event_json(const PchatUiEvent& event);

class PchatUiNotifier {
 public:
  explicit PchatUiNotifier(EmitEvent emit) : emit_(std::move(emit)) {}

  /// Never fails its caller: an emit that throws is logged at debug level and forgotten.
  void notify(const PchatUiEvent& event) const;
  void hush() { ++quiet_; }
  void unhush() { --quiet_; }

 private:
  EmitEvent emit_;
  std::atomic<std::uint32_t> quiet_{0};
};

}  // namespace corvetail::app
