#pragma once
// DigestQueries: the network task's side of `command::QueryMediaDigest`. Each connected peer
// of the command is sent the group list; what went out is filed by request id until its answer
// or its failure comes back. An answer is merged into the shared digest state against what was
// asked; when that changed some group, `on_change` runs (the interface is told). A settled
// request leaves the table, so it holds requests in flight and no more.
//
//   queries.send(std::move(asked), connected, [&](auto& peer, auto request) {
//     return member.send_request(peer, std::move(request)).value;
//   });
//   if (queries.settle(digest_event)) return;   // else: a request of a peer to serve
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "app/media_digest/media_digest_state.hpp"
#include "app/network_queues/swarm_command.hpp"
#include "core/node/node_behaviour_event.hpp"

namespace corvetail::app {

class DigestQueries {
 public:
  using IsConnected = std::function<bool(const p2p::PeerId&)>;
  using SendRequest = std::function<std::uint64_t(const p2p::PeerId&, core::MediaDigestRequest)>;

  explicit DigestQueries(std::shared_ptr<MediaDigestState> state = std::make_shared<MediaDigestState>(),
                         std::function<void()> on_change = {})
      : state_(std::move(state)), on_change_(std::move(on_change)) {}

  /// Sends to the connected peers in the command's order (others are passed over silently) and
  /// logs the count at debug level, 0 included. Gives the number of peers asked.
  std::size_t send(command::QueryMediaDigest asked, const IsConnected& connected, const SendRequest& send_request);

  /// Takes a response (merged) or an outbound failure (logged) of a request in the table out
  /// of it; true when the event was one of those for a request in the table.
  bool settle(const core::MediaDigestEvent& event);

  /// The group list filed under the request id; null when none is.
  const std::vector<core::DigestEntry>* pending(std::uint64_t id) const;

 private:
  std::shared_ptr<MediaDigestState> state_;
  std::function<void()> on_change_;
  std::map<std::uint64_t, std::vector<core::DigestEntry>> digest_pending_;
};

}  // namespace corvetail::app
