/*
 * Picks this node's shard from the registry's entries and the prefixes it runs with now, then
 * writes the bits and the prefixes to the store as two settings; a separate helper formats
 * prefixes for log lines.
 */
#include "app/commands/roles/lethe_shards.hpp"

#include <nlohmann/json.hpp>

#include "core/store/settings.hpp"

namespace corvetail::app {

tl::expected<core::AutoShardChoice, std::string> refresh_lethe_shards(const AppState& state, core::SqliteStore& store,
                                                                      const p2p::PeerId& own, std::uint32_t capacity_gb) {
  std::vector<core::LethePeer> entries;
  state.discovery.lethe_registry->use([&](swarm_task::LetheRegistry& registry) { entries = registry.entries(); });
  const auto current = state.lethe.settings->get().shard_prefixes;
  auto choice = core::choose_auto_shards(own, capacity_gb, current, entries);
  if (auto stored = core::set_config(store, "lethe:shard_bits", std::to_string(choice.shard_bits)); !stored) {
    return tl::unexpected(stored.error().message);
  }
  // The stored form is a compact JSON array such as ["3f","a1"], with no space after the comma,
  // unlike the text quoted_prefix_list builds.
  const std::string prefixes = nlohmann::json(choice.prefixes).dump();
  if (auto stored = core::set_config(store, "lethe:shard_prefixes", prefixes); !stored) {
    return tl::unexpected(stored.error().message);
  }
  return choice;
}

std::string quoted_prefix_list(const std::vector<std::string>& prefixes) {
  std::string text = "[";
  // The separator goes before each prefix but the first, so an empty list gives [].
  for (std::size_t i = 0; i < prefixes.size(); ++i) text += (i ? ", \"" : "\"") + prefixes[i] + "\"";
  return text + "]";
}

}  // namespace corvetail::app
