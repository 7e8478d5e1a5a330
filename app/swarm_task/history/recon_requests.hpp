#pragma once
// ReconRequests: the node's own reconciliation requests ("/crvt3/recon/1.0.0") from leaving to
// their outcome. A round (`command::ReconExchange`) or a fetch of listed items
// (`command::ReconRequest`) goes out only to a connected peer and only when this node mounts
// reconciliation; otherwise its sender is answered at once. What goes out is filed by request
// id until the answer or the failure settles it on the sender's reply.
//
//   requests.send_round(std::move(asked), swarm.behaviour().recon(), swarm.is_connected(asked.peer));
//   if (requests.handle_event(recon_event)) return;   // else: an inbound request to serve
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "app/network_queues/swarm_command.hpp"
#include "core/node/node_behaviour.hpp"
#include "core/node/node_behaviour_event.hpp"

namespace corvetail::app::swarm_task {

/// What an answer did to its request, for the log.
struct ReconOutcome {
  enum class Kind : std::uint8_t { Round, Fetched, Refused, OutOfNorm };
  Kind kind = Kind::Round;
  core::recon::Refused refusal{};  // Refused
};

class ReconRequests {
 public:
  /// `recon` is null when this node does not mount reconciliation.
  void send_round(command::ReconExchange asked, core::ReconBehaviour* recon, bool connected);
  void send_fetch(command::ReconRequest asked, core::ReconBehaviour* recon, bool connected);
  /// Settles responses and failures of the node's own requests and logs failures of served
  /// ones; false for an inbound request, which the caller serves.
  bool handle_event(core::ReconEvent& event);

  /// The outcome of an answer; nothing when no request of that id is pending.
  std::optional<ReconOutcome> take_response(std::uint64_t id, core::recon::Response response);
  /// The failed request's scope, with what its sender was told; nothing when none is pending.
  std::optional<std::pair<std::string, core::ReconRequestFailure>> take_failure(
      std::uint64_t id, const p2p::request_response::OutboundFailure& failure);
  bool pending(std::uint64_t id) const { return pending_.contains(id); }

 private:
  enum class Kind : std::uint8_t { Round, Fetch };
  struct Pending {
    Kind kind;
    std::string scope;
    p2p::OneshotSender<ReconAnswer> reply;
  };
  void send(Kind kind, core::recon::Request request, const p2p::PeerId& peer, p2p::OneshotSender<ReconAnswer> reply,
            core::ReconBehaviour* recon, bool connected);

  std::map<std::uint64_t, Pending> pending_;
};

/// The failure a waiting sender is told for a request that went out and failed.
core::ReconRequestFailure recon_failure_of(const p2p::request_response::OutboundFailure& failure);
std::string recon_failure_name(const core::ReconRequestFailure& failure);

}  // namespace corvetail::app::swarm_task
