/*
 * Turns text settings from the store into typed start-up values, with defaults behind them. They
 * pass through one reader that treats a failed read like a missing setting, then through strict
 * parsers that refuse a text whole rather than use part of it. The network key goes its own way,
 * because there a failed read must stay distinct from an absent value.
 */
#include "app/startup/startup_settings.hpp"

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include <charconv>
#include <limits>

#include "core/crypto/sha256.hpp"
#include "core/media/lethe_shards.hpp"
#include "core/store/settings.hpp"
#include "p2p/identity/peer_id_format.hpp"
#include "p2p/util/hex.hpp"

namespace corvetail::app {
namespace {

// A store error and an absent key both come back as nullopt; a caller that must tell them apart
// asks get_config itself, as read_network_key does.
std::optional<std::string> read_setting(core::SqliteStore& store, std::string_view key) {
  auto value = core::get_config(store, key);
  if (!value) return std::nullopt;
  return *value;
}

void write_setting(core::SqliteStore& store, std::string_view key, std::string_view value) {
  (void)core::set_config(store, key, value);
}

/// A decimal that fits T, with an optional leading "+" when `plus_allowed`.
template <class T>
std::optional<T> parse_unsigned(std::string_view text, bool plus_allowed) {
  if (plus_allowed && text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  unsigned long long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be digits: "12x" stops before the end, and "-1" fails because from_chars
  // takes no minus for an unsigned type. The range test comes before the cast, which would turn
  // 300 into 44 for an 8-bit T.
  if (error != std::errc() || end != text.data() + text.size() || value > std::numeric_limits<T>::max()) {
    return std::nullopt;
  }
  return static_cast<T>(value);
}

std::optional<std::vector<std::string>> parse_text_list(const std::string& text) {
  auto list = nlohmann::json::parse(text, nullptr, false);
  if (!list.is_array()) return std::nullopt;
  std::vector<std::string> texts;
  for (const auto& item : list) {
    if (!item.is_string()) return std::nullopt;
    texts.push_back(item.get<std::string>());
  }
  return texts;
}

std::string join(const std::vector<std::string>& texts) {
  std::string joined = "[";
  for (std::size_t i = 0; i < texts.size(); ++i) joined += (i ? ", " : "") + texts[i];
  return joined + "]";
}

}  // namespace

bool apply_nerve_settings(core::SqliteStore& store) {
  bool enabled = read_setting(store, "nerve:enabled") == "true";
  const std::string scope = read_setting(store, "nerve:scope").value_or("all");
  // With the role already off, "my_groups" takes the branch below, which resets just the scope.
  if (scope == "my_groups" && enabled) {
    spdlog::info("[NERVE] migrating legacy scope=my_groups → disabled (opt-in again for full contribution)");
    write_setting(store, "nerve:enabled", "false");
    write_setting(store, "nerve:scope", "all");
    enabled = false;
  } else if (scope != "all") {
    write_setting(store, "nerve:scope", "all");
  }
  return enabled;
}

std::uint32_t read_lethe_capacity_gb(core::SqliteStore& store) {
  constexpr std::uint32_t kDefaultCapacityGb = LetheConfig{}.capacity_gb;
  const auto text = read_setting(store, "lethe:capacity_gb");
  if (!text) return kDefaultCapacityGb;
  return parse_unsigned<std::uint32_t>(*text, true).value_or(kDefaultCapacityGb);
}

LetheConfig load_lethe_config(core::SqliteStore& store, const p2p::PeerId& own_peer) {
  constexpr std::uint8_t kDefaultShardBits = 8;
  LetheConfig config;
  config.shard_bits = kDefaultShardBits;
  config.enabled = read_setting(store, "lethe:enabled") == "true";
  config.capacity_gb = read_lethe_capacity_gb(store);
  if (auto text = read_setting(store, "lethe:shard_bits")) {
    // "+4" is refused here and gives 8, though the capacity accepts a plus; "300" does not fit 8
    // bits and gives 8 too.
    const auto bits = parse_unsigned<std::uint8_t>(*text, false);
    config.shard_bits = bits && core::validate_shard_bits(*bits) ? *bits : kDefaultShardBits;
  }
  std::optional<std::vector<std::string>> prefixes;
  if (auto text = read_setting(store, "lethe:shard_prefixes")) prefixes = parse_text_list(*text);
  // A stored "[]" is a valid list and stays empty; the own prefix steps in for a missing or
  // malformed one. It is computed from shard_bits, so the width must be settled first.
  if (!prefixes) {
    prefixes.emplace();
    if (auto own = core::shard_prefix_of(own_peer.to_bytes(), config.shard_bits); !own.empty()) prefixes->push_back(own);
  }
  config.shard_prefixes = std::move(*prefixes);
  if (auto text = read_setting(store, "lethe:updated_at")) {
    config.updated_at = parse_unsigned<std::uint64_t>(*text, false).value_or(0);
  }
  spdlog::info("Lethe config loaded: enabled={} capacity={}GB bits={} prefixes={}", config.enabled,
               config.capacity_gb, config.shard_bits, join(config.shard_prefixes));
  return config;
}

SettingFlags read_setting_flags(core::SqliteStore& store) {
  SettingFlags flags;
  // The two flags treat odd text differently: "1" keeps prefetch on but turns the filter off.
  if (auto prefetch = read_setting(store, "media:prefetch_enabled")) {
    flags.media_prefetch = *prefetch != "false" && *prefetch != "0";
  }
  if (auto filter = read_setting(store, "moderation:filter_enabled")) flags.moderation_filter = *filter == "true";
  return flags;
}

p2p::PnetKey default_network_key() {
  // Nodes on the default key meet because they hash the same bytes; changing one character here
  // gives another key.
  static constexpr std::string_view kSeed = "corvetail: red principal, clave 1";
  const auto digest = core::sha256(ByteView(reinterpret_cast<const std::uint8_t*>(kSeed.data()), kSeed.size()));
  p2p::PnetKey key;
  std::copy(digest.begin(), digest.end(), key.bytes.begin());
  return key;
}

Result<p2p::PnetKey> read_network_key(core::SqliteStore& store) {
  auto stored = core::get_config(store, kNetworkKeySetting);
  if (!stored) return fail("no se pudo leer la clave de red: " + stored.error().message);
  if (!*stored) return default_network_key();
  auto bytes = hex_decode(**stored);
  p2p::PnetKey key;
  // The size is checked before the copy, which writes every decoded byte into a fixed-size key.
  if (!bytes || bytes->size() != key.bytes.size()) {
    return fail("la clave de red guardada no tiene 64 cifras hexadecimales");
  }
  std::copy(bytes->begin(), bytes->end(), key.bytes.begin());
  return key;
}

}  // namespace corvetail::app
