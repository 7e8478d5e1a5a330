#pragma once
// Where the firewall task's question to the user waits for the interface's answer: at most one
// at a time. The commands that show and answer the question reach it through the application
// state.
#include <mutex>
#include <optional>

#include "p2p/core/oneshot.hpp"

namespace corvetail::app::firewall {

class FirewallConsentSlot {
 public:
  /// Puts a new question in (one still waiting is dropped: its task sees no answer).
  p2p::OneshotReceiver<bool> ask();
  /// True while a question waits.
  bool pending() const;
  /// Hands the answer to the waiting question, if any; the slot is empty afterwards.
  void respond(bool accept);

 private:
  mutable std::mutex mutex_;
  std::optional<p2p::OneshotSender<bool>> waiting_;
};

}  // namespace corvetail::app::firewall
