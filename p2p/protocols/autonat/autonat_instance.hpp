#pragma once
// The reachability probe's own request-response instance: "/crvt3/autonat/1.0.0" in both
// directions (the node answers dial requests and asks others to dial it back), at most 100
// streams per connection, each exchange bounded by the probe time limit.
#include <cstddef>
#include <memory>

#include "p2p/core/timer.hpp"
#include "p2p/protocols/autonat/autonat_codec.hpp"
#include "p2p/protocols/request_response/behaviour.hpp"

namespace corvetail::p2p::autonat {

inline constexpr std::size_t kMaxConcurrentStreams = 100;
/// The probe time limit the node sets.
inline constexpr Duration kNodeProbeTimeout = std::chrono::seconds(30);

using AutonatRequestResponse = request_response::Behaviour<AutonatCodec>;

AutonatRequestResponse make_autonat_request_response(Duration probe_timeout, std::shared_ptr<TimerSource> timers);

/// Which side of the probe an event of the instance belongs to: received dial requests and
/// their failures to the server, responses and failed requests to the client; a sent response
/// concerns neither.
enum class ProbeSide { Server, Client, Neither };
ProbeSide probe_side(const AutonatRequestResponse::Event& event);

}  // namespace corvetail::p2p::autonat
