#pragma once
// Envelopes for the Nerve nodes go through the Nerve outbox, keyed by a message id: the entry
// stays until enough Nerve nodes confirm it. An id already queued is kept as it is. Each entry
// gets a first push at once (when the outbox's sender is plugged in); the outbox task retries
// the rest.
#include <string>

#include "app/state/state.hpp"

namespace corvetail::app {

/// Stores the entry and starts its first push; a failed write is logged, never reported.
void queue_nerve_push(const AppState& state, const std::string& msg_id, const std::string& group_id,
                      const Bytes& envelope);

}  // namespace corvetail::app
