#pragma once
// The vault seal task: 45 s after it starts, and 600 s after each round ends, a round keeps the
// vault sealed. It first looks at the account's album messages the album card journal names
// (all of them in the first round) and records the local album of each own one. It then
// re-classifies the files of followed albums as others', marks for re-publication the own live
// albums whose manifest is missing from disk, seals the own files still stored plain (the
// re-seal pass, put off while the album messages' albums are not all recorded, but never more
// than three rounds in a row) and announces them, re-publishes every own live album marked
// "vault-republish-pending:" (the mark stays until one succeeds, across restarts), and ends by
// purging the album card journal up to what it has read.
//
//   spawn(io, vault_seal_task(state));   // the "vault_reseal_task" slot
#include <string>
#include <tl/expected.hpp>

#include "app/state/state.hpp"
#include "app/vault/cards/album_message_watch.hpp"
#include "p2p/core/future.hpp"
#include "p2p/core/task.hpp"

namespace corvetail::app {

/// The checks before the re-seal; the store's text when one fails.
tl::expected<void, std::string> vault_seal_precheck(const AppState& state);

/// What the task keeps from one round to the next.
struct VaultSealMemory {
  AlbumMessageWatch watch;
  std::uint32_t deferrals = 0;  ///< rounds in a row that put the re-seal off
};

/// One round.
p2p::Task<void> vault_seal_round(AppState state, std::shared_ptr<VaultSealMemory> memory);

p2p::BoxFuture<void> vault_seal_task(AppState state);

}  // namespace corvetail::app
