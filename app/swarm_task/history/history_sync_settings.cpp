/*
 * Reads a peer's gap count for a group out of the store's config, and tests whether a config key
 * is there. A gap lookup first clears the group-wide key, then takes the text under the peer's own
 * key to the parser; a failed read, an absent key and malformed text all end in the same empty
 * result. Nothing is kept between calls.
 */
#include "app/swarm_task/history/history_sync_settings.hpp"

#include <spdlog/spdlog.h>

#include <charconv>

#include "core/history/history_settings.hpp"
#include "core/store/settings.hpp"
#include "p2p/identity/peer_id_format.hpp"
#include "p2p/util/short_id.hpp"

namespace corvetail::app::swarm_task {
std::string gap_key(std::string_view group_id, const p2p::PeerId& peer) {
  return "hist:gap:" + std::string(group_id) + ":" + peer.to_base58();
}

bool config_key_present(core::SqliteStore& store, const std::string& key) {
  auto value = core::get_config(store, key);
  return !value || value->has_value();
}

bool config_key_set(core::SqliteStore& store, const std::string& key) {
  auto value = core::get_config(store, key);
  return value && value->has_value();
}

std::optional<std::uint64_t> parse_gap(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return std::nullopt;
  // At least one non-blank exists here, so the length is never zero: " +12 " has first 1 and last
  // 3, giving "+12".
  text = text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
  if (text.starts_with('+')) text.remove_prefix(1);
  std::uint64_t value = 0;
  // from_chars accepts no leading blank or plus, hence the trimming above. A lone "+" leaves empty
  // text, "12a" stops before the end, and 2^64 is out of range: each gives nothing.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::uint64_t> read_gap(core::SqliteStore& store, const std::string& group_id, const p2p::PeerId& peer) {
  const auto old_key = "hist:gap:" + group_id;
  if (auto old = core::get_config(store, old_key); old && *old && core::delete_config(store, old_key)) {
    spdlog::info("[SYNC] {}: la brecha de antes, una por grupo, no es la de ningún nerve: borrada", first_chars(group_id));
  }
  auto value = core::get_config(store, gap_key(group_id, peer));
  if (!value || !*value) return std::nullopt;
  return parse_gap(**value);
}


}  // namespace corvetail::app::swarm_task
