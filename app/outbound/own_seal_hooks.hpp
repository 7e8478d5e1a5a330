#pragma once
// What the sealing of an own message needs from the running node: a group's first key is
// announced on the group's topic, so the account's other devices and the members get it; a
// chat the process lists as private is one without asking the store. The sealing runs on a
// blocking worker, whose one-second waits are real sleeps.
#include "app/state/state.hpp"
#include "core/messaging/seal_outgoing.hpp"

namespace corvetail::app {

core::OutgoingSealHooks own_seal_hooks(const AppState& state, Bytes own_peer);

}  // namespace corvetail::app
