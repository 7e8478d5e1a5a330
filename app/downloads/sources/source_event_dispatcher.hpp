#pragma once
// The "source_event_dispatcher" slot: the one reader of the source hub's re-enqueue hints.
// Each hint is handled to the end before the next is taken, in queue order; the task ends when
// the hub drops its sending side.
#include "app/downloads/sources/source_hub.hpp"
#include "app/state/state.hpp"
#include "p2p/core/task.hpp"

namespace asio {
class io_context;
}

namespace corvetail::app::downloads {

p2p::Task<void> source_event_dispatcher(AppState state, p2p::Receiver<RequeueHint> hints, p2p::PeerId own_peer);

/// Takes the hub's hints and starts the dispatcher on `io`; false (nothing started) when they
/// were already taken or no account runs.
bool start_source_event_dispatcher(asio::io_context& io, const AppState& state);

}  // namespace corvetail::app::downloads
