#pragma once
// Settings that start-up reads once (and, for a few old forms, rewrites): the Nerve role, the
// Lethe configuration, two feature flags and the network key. A setting that is missing or
// cannot be read gives its default; write failures are dropped, start-up goes on.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/state/network/lethe_cells.hpp"
#include "core/store/sqlite/sqlite_store.hpp"
#include "p2p/identity/peer_id.hpp"
#include "p2p/transports/pnet/lib.hpp"
#include "p2p/util/result.hpp"

namespace corvetail::app {

/// The Nerve role's switch: on only for exactly "true". A scope other than "all" is rewritten
/// to "all"; the legacy scope "my_groups" with the role on also turns the role off.
bool apply_nerve_settings(core::SqliteStore& store);

using LetheConfig = LetheSettings;

/// Without a readable stored width the shard is 8 bits wide; without stored prefixes the node's
/// own prefix stands alone (none at width 0). Logs "Lethe config loaded: …".
LetheConfig load_lethe_config(core::SqliteStore& store, const p2p::PeerId& own_peer);
/// "lethe:capacity_gb" as stored now (50 when unset or unreadable; 0 is unlimited).
std::uint32_t read_lethe_capacity_gb(core::SqliteStore& store);

struct SettingFlags {
  bool media_prefetch = true;
  bool moderation_filter = true;
};
SettingFlags read_setting_flags(core::SqliteStore& store);

/// The setting that holds the network key: 64 hex digits.
inline constexpr std::string_view kNetworkKeySetting = "network:key";
/// The network key of every node that has not been given another one.
p2p::PnetKey default_network_key();
/// The setting's key, or the default when it is absent. A value that is not 64 hex digits (or
/// a store that cannot be read) fails: joining another network by accident would look like an
/// empty network. The key itself never reaches a log or an error text.
Result<p2p::PnetKey> read_network_key(core::SqliteStore& store);

}  // namespace corvetail::app
