#pragma once
// The node's own Lethe shard, chosen again from what the registry knows of the other Lethe
// nodes and stored in the shard settings ("lethe:shard_bits", "lethe:shard_prefixes"). The
// running settings are left to the caller, which puts the choice in place with its other
// changes. Blocking store work.
#include <cstdint>
#include <string>
#include <tl/expected.hpp>
#include <vector>

#include "app/state/state.hpp"
#include "core/media/lethe_auto_shards.hpp"

namespace corvetail::app {

/// The registry and the running prefixes are copied one after the other, never locked together.
/// Fails with the settings store's text.
tl::expected<core::AutoShardChoice, std::string> refresh_lethe_shards(const AppState& state, core::SqliteStore& store,
                                                                      const p2p::PeerId& own, std::uint32_t capacity_gb);

/// The prefixes as the Lethe log lines write them: ["3f", "a1"].
std::string quoted_prefix_list(const std::vector<std::string>& prefixes);

}  // namespace corvetail::app
