#pragma once
// The process-wide numbering of swarm loop turns and the switch for their step tracing, shared
// by every swarm of the process.
#include <cstdint>

namespace corvetail::p2p {

/// The number of this loop turn over every swarm of the process; the first is 1.
std::uint64_t next_swarm_poll_iteration();

/// Whether "CORVETAIL_SWARM_TRACE" was present with a valid UTF-8 value (any value) when it
/// was first asked; later changes of the environment have no effect.
bool swarm_trace_enabled();

}  // namespace corvetail::p2p
