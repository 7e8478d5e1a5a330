#pragma once
// The vault seal task: 45 s after it starts, and 600 s after each round ends, a round keeps the
// vault sealed. It re-classifies the files of followed albums as others', marks for
// re-publication the own live albums whose manifest is missing from disk, seals the own files
// still stored plain (re-seal pass) and announces them, then re-publishes every own live album
// marked "vault-republish-pending:" (the mark stays until one succeeds, across restarts).
//
//   spawn(io, vault_seal_task(state));   // the "vault_reseal_task" slot
#include <string>
#include <tl/expected.hpp>

#include "app/state/state.hpp"
#include "p2p/core/future.hpp"
#include "p2p/core/task.hpp"

namespace corvetail::app {

/// The checks before the re-seal; the store's text when one fails.
tl::expected<void, std::string> vault_seal_precheck(const AppState& state);

/// One round.
p2p::Task<void> vault_seal_round(AppState state);

p2p::BoxFuture<void> vault_seal_task(AppState state);

}  // namespace corvetail::app
