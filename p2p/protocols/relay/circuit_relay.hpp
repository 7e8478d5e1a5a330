#pragma once
// Copies a circuit's bytes both ways between the source's and the destination's streams on the
// relay. Bytes that arrived with either side's last record are delivered first and not
// counted; after that every byte written either way counts towards the byte cap (0: no cap),
// checked at the start of each pass, so a circuit may overshoot it by at most one buffer per
// direction. When one side ends its sending, the other side's writing direction is flushed and
// closed while the opposite direction goes on; the circuit ends cleanly once both ended. An
// idle pass after the duration ran out ends it as timed out.
#include <cstdint>
#include <memory>

#include <tl/expected.hpp>

#include "p2p/core/future.hpp"
#include "p2p/core/timer.hpp"
#include "p2p/protocols/relay/framed_stream.hpp"

namespace corvetail::p2p::relay {

struct CircuitLimits {
  Duration max_duration;
  std::uint64_t max_bytes = 0;
};

BoxFuture<tl::expected<void, IoError>> relay_circuit(FramedStream::Parts source, FramedStream::Parts destination,
                                                     CircuitLimits limits, std::shared_ptr<TimerSource> timers);

}  // namespace corvetail::p2p::relay
