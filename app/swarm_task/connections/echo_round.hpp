#pragma once
// EchoRound: the echo check of every connection that follows a pause of the process, told in one
// line. The round asks every connected peer the liveness check knows; each peer's verdict comes
// on its own (an answer, a silence past the probe's deadline, or its connections closing, within
// seconds: core/node/alive_behaviour.hpp), and the round's line is written with the last of them:
// how many were asked, how many answered and keep their connection, and how many were cut and
// dialled again, naming a few of those. A round that begins while another waits writes the
// other's line first, with what it heard so far. The verdicts of peers outside a round (a suspect
// peer checked alone) are not its business.
//
// Owned by the network task, like the rest of PeerState.
//
//   for (const auto& line : round.begin(asked, connected)) spdlog::info("{}", line);
//   if (auto line = round.heard(peer, answered)) spdlog::info("{}", *line);
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "p2p/identity/peer_id.hpp"

namespace corvetail::app::swarm_task {

class EchoRound {
 public:
  /// How many of the peers cut the line names.
  static constexpr std::size_t kNamed = 3;

  /// A round asks `asked` of the `connected` peers connected. The lines to write now: the line of
  /// a round still waiting, and this round's when it asked nobody.
  std::vector<std::string> begin(const std::vector<p2p::PeerId>& asked, std::size_t connected);
  /// Whether the round under way waits for the verdict of `peer`.
  bool waits_for(const p2p::PeerId& peer) const;
  /// The verdict of `peer`'s echo check (`answered`: a connection of it answered and stays): the
  /// round's line once it was the last verdict the round waited for.
  std::optional<std::string> heard(const p2p::PeerId& peer, bool answered);

 private:
  /// The round's line, those still awaited counted apart; the round ends.
  std::string close();

  std::set<p2p::PeerId> waiting_;
  std::size_t asked_ = 0;
  std::size_t connected_ = 0;
  std::size_t answered_ = 0;
  std::vector<p2p::PeerId> cut_;
};

}  // namespace corvetail::app::swarm_task
