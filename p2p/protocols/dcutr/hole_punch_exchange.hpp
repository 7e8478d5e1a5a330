#pragma once
// The two sides of one hole-punching exchange on a stream of a relayed connection. The side
// that opens the stream sends its candidate addresses, measures the round trip to the answer,
// sends SYNC and returns half a round trip later; the answering side returns when SYNC
// arrives. Both thus start their direct dials at about the same moment. Each gives the
// remote's usable addresses (relayed and unparsable ones dropped; the list may be empty) or an
// error printed by its case names, such as "Protocol(NoAddresses)".
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "p2p/core/async_stream.hpp"
#include "p2p/core/future.hpp"
#include "p2p/core/timer.hpp"
#include "p2p/multiformats/multiaddr.hpp"
#include "p2p/protocols/relay/relay_frame.hpp"

namespace corvetail::p2p::dcutr {

struct HolePunchError {
  enum class Kind { Protocol, Io, Unsupported };
  enum class Violation { Codec, NoAddresses, UnexpectedTypeConnect, UnexpectedTypeSync };
  Kind kind;
  Violation violation = Violation::Codec;   // with Protocol
  std::optional<relay::CodecError> codec;   // with Protocol(Codec)
  std::optional<IoError> io;                // with Io
  /// "Protocol(NoAddresses)", "Io", "Unsupported".
  std::string to_string() const;
};

using HolePunchResult = tl::expected<std::vector<Multiaddr>, HolePunchError>;

/// Half the round trip: half the whole seconds, half the nanoseconds, and half a second more
/// when the seconds were odd.
Duration half_round_trip(Duration round_trip);

/// The received addresses that parse and are not relayed, in order.
std::vector<Multiaddr> usable_addresses(const std::vector<Bytes>& received);

BoxFuture<HolePunchResult> outbound_exchange(StreamBox stream, const std::vector<Multiaddr>& candidates,
                                             std::shared_ptr<TimerSource> timers);
BoxFuture<HolePunchResult> inbound_exchange(StreamBox stream, const std::vector<Multiaddr>& candidates);

}  // namespace corvetail::p2p::dcutr
