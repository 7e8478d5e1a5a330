#pragma once
// The ping protocol: 32 random bytes written on a stream of our own and expected back, and
// the same echo for the peer's pings on the peer's stream. Both sides keep their stream for
// the next ping.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <tl/expected.hpp>

#include "p2p/core/async_stream.hpp"
#include "p2p/core/future.hpp"
#include "p2p/core/timer.hpp"

namespace corvetail::p2p::ping {

inline constexpr const char* kPingProtocol = "/crvt3/ping/1.0.0";
inline constexpr std::size_t kPingPayloadSize = 32;
using PingPayload = std::array<std::uint8_t, kPingPayloadSize>;

struct PingConfig {
  Duration interval;  // from the end of one exchange to the start of the next
  Duration timeout;   // longest one outbound exchange may take
};

class PingFailure {
 public:
  enum class Kind { Timeout, Unsupported, Other };

  static PingFailure timeout() { return PingFailure(Kind::Timeout, std::nullopt); }
  static PingFailure unsupported() { return PingFailure(Kind::Unsupported, std::nullopt); }
  static PingFailure other(IoError error) { return PingFailure(Kind::Other, std::move(error)); }

  Kind kind() const { return kind_; }
  /// Only for `Other`.
  const IoError& error() const { return *error_; }
  /// "Timeout", "Unsupported" or "Other { error: … }".
  std::string debug() const;

 private:
  PingFailure(Kind kind, std::optional<IoError> error) : kind_(kind), error_(std::move(error)) {}
  Kind kind_;
  std::optional<IoError> error_;
};

struct PingSuccess {
  StreamBox stream;  // ready for the next ping
  Duration rtt;
};
using PingOutcome = tl::expected<PingSuccess, PingFailure>;

/// 32 unpredictable bytes.
PingPayload random_ping_payload();

/// Writes the payload, flushes, reads 32 bytes back and compares; races a `timeout` timer
/// that starts on the first poll (the exchange wins a tie). The round trip is measured from
/// the end of the flush.
BoxFuture<PingOutcome> ping_exchange(StreamBox stream, PingPayload payload, std::shared_ptr<TimerSource> timers,
                                     Duration timeout);

/// Reads 32 bytes, writes them back and flushes; yields the stream for the next ping.
BoxFuture<IoResult<StreamBox>> pong_exchange(StreamBox stream);

}  // namespace corvetail::p2p::ping
