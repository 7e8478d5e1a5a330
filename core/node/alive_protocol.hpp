#pragma once
// The alive exchange: the prober writes 32 random bytes on a substream of its own and reads
// 32 bytes back; the responder echoes what it read and closes. Any 32 bytes in time count
// as an answer: the question is only whether the connection still carries data both ways.
#include <cstddef>
#include <memory>

#include "p2p/core/async_stream.hpp"
#include "p2p/core/future.hpp"
#include "p2p/core/timer.hpp"

namespace corvetail::core {

inline constexpr const char* kAliveProtocol = "/crvt3/alive/1.0.0";
inline constexpr std::size_t kAlivePayloadSize = 32;
/// How long the prober waits for its substream to close after the exchange.
inline constexpr p2p::Duration kAliveCloseLimit = std::chrono::seconds(1);

/// The prober's side: true when the write, flush and read of 32 bytes ended without error
/// within `limit`. A close of at most kAliveCloseLimit follows either way and does not change
/// the answer.
p2p::BoxFuture<bool> alive_probe_exchange(p2p::StreamBox stream, std::shared_ptr<p2p::TimerSource> timers,
                                          p2p::Duration limit);

/// The responder's side: reads 32 bytes, writes them back, flushes and closes, all within
/// `limit`; true when it got that far.
p2p::BoxFuture<bool> alive_respond_exchange(p2p::StreamBox stream, std::shared_ptr<p2p::TimerSource> timers,
                                            p2p::Duration limit);

}  // namespace corvetail::core
