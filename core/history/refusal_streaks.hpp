#pragma once
// RefusalStreaks: how many history requests of a group each source left unanswered in a row.
// A server leaves a request unanswered while the asker is over its limits for now (or while its
// own network is metered) and serves again once its minute (`kRefusalPause`) is over, so such a
// request is asked again then. The `kMaxRefusals`-th in a row gives the source up for the group:
// nothing more of the group is asked of it until something changes (it answers a page, it
// connects anew or comes back to the group's topic, the group is opened again). So a source that never answers is asked three
// times, not once a minute for as long as the group stays open.
//
//   if (streaks.unanswered(group, peer) == RefusalStreaks::Verdict::AskAgain) ask_after(kRefusalPause);
//   streaks.answered(group, peer);                   // a page came
//   if (streaks.given_up(group, peer)) leave_out(peer);
#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "core/history/history_request_error.hpp"
#include "p2p/identity/peer_id.hpp"

namespace corvetail::core {

class RefusalStreaks {
 public:
  enum class Verdict : std::uint8_t { AskAgain, GivenUp };

  /// One more request of the group the peer left unanswered.
  Verdict unanswered(const std::string& group_id, const p2p::PeerId& peer);
  /// The peer answered a request of the group: its streak is over.
  void answered(const std::string& group_id, const p2p::PeerId& peer) { counts_.erase({group_id, peer}); }
  /// Unanswered requests in a row so far (at most `kMaxRefusals`).
  std::uint32_t count(const std::string& group_id, const p2p::PeerId& peer) const;
  bool given_up(const std::string& group_id, const p2p::PeerId& peer) const {
    return count(group_id, peer) >= kMaxRefusals;
  }
  /// The group was opened again: every source of it may be asked again.
  void forgive_group(const std::string& group_id);
  /// The peer came back to the group (to its topic, or with a new connection): it may be asked
  /// again, and no other source of the group with it.
  void forgive(const std::string& group_id, const p2p::PeerId& peer) { counts_.erase({group_id, peer}); }
  /// The peer went away: when it connects again it is asked afresh.
  void forgive_peer(const p2p::PeerId& peer);

 private:
  std::map<std::pair<std::string, p2p::PeerId>, std::uint32_t> counts_;
};

}  // namespace corvetail::core
