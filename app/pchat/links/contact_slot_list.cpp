/*
 * Keeps the contact slots' state in the settings and answers what a pass over the slots needs from
 * it: which entries still stand, which addresses are stale and which nodes lack a slot. Reading is
 * strict and falls back to slot 0 or an empty list instead of an error. The decision functions
 * touch no settings and work on the list they are handed, so a caller loads it, decides, changes
 * it and saves it whole.
 */
#include "app/pchat/links/contact_slot_list.hpp"

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <limits>
#include <optional>

#include "app/pchat/service/setting_numbers.hpp"
#include "core/crypto/pchat_group_macs.hpp"
#include "core/crypto/sha256.hpp"
#include "p2p/util/hex.hpp"

namespace corvetail::app::pchat {
namespace {

constexpr std::string_view kSlotNumberPrefix = "pchat:slot:";
constexpr std::string_view kSlotListKey = "pchat:contacts";

// Refuses negatives, fractions and anything above 4294967295, so the narrowing below cannot change
// the value.
std::optional<std::uint32_t> slot_json_u32(const nlohmann::json& value) {
  if (!value.is_number_unsigned() || value.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
    return std::nullopt;
  }
  return value.get<std::uint32_t>();
}

// The parser stores non-negative whole numbers as unsigned, so that case comes first; above
// 9223372036854775807 the cast would turn negative, hence the refusal.
std::optional<std::int64_t> slot_json_i64(const nlohmann::json& value) {
  if (value.is_number_unsigned()) {
    if (value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(value.get<std::uint64_t>());
  }
  if (!value.is_number_integer()) return std::nullopt;
  return value.get<std::int64_t>();
}

std::optional<SlotEntry> parse_slot_entry(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  // Presence is checked first because `operator[]` on a const object must not be given a missing
  // key. Members beyond these five are ignored.
  for (const auto* key : {"e", "t", "g", "d", "n"}) {
    if (!value.contains(key)) return std::nullopt;
  }
  const auto e = slot_json_u32(value["e"]);
  const auto t = slot_json_i64(value["t"]);
  const auto d = slot_json_u32(value["d"]);
  if (!e || !t || !d || !value["g"].is_string() || !value["n"].is_array()) return std::nullopt;
  SlotEntry entry{*e, *t, value["g"].get<std::string>(), *d, {}};
  for (const auto& node : value["n"]) {
    if (!node.is_string()) return std::nullopt;
    entry.n.push_back(node.get<std::string>());
  }
  return entry;
}

}  // namespace

std::uint8_t slot_number_of(PchatService& service, std::string_view group_id) {
  const auto text = service.config_get(std::string(kSlotNumberPrefix) + std::string(group_id));
  const auto number = text ? parse_setting_u32(*text) : std::nullopt;
  // "3" gives 3; a missing, unreadable or out-of-range text such as "4" gives 0.
  return number && *number < core::kContactSlotCount ? static_cast<std::uint8_t>(*number) : 0;
}

void store_slot_number(PchatService& service, std::string_view group_id, std::uint8_t slot) {
  (void)service.config_set(std::string(kSlotNumberPrefix) + std::string(group_id), std::to_string(slot));
}

SlotList load_slot_list(PchatService& service) {
  const auto text = service.config_get(kSlotListKey);
  if (!text) return {};
  // With exceptions off, broken text yields a discarded value, which the object check below also
  // turns away.
  const auto json = nlohmann::json::parse(*text, nullptr, false);
  if (!json.is_object()) return {};
  SlotList list;
  for (const auto& [address, value] : json.items()) {
    auto entry = parse_slot_entry(value);
    if (!entry) return {};
    list.emplace(address, std::move(*entry));
  }
  return list;
}

void save_slot_list(PchatService& service, const SlotList& list) {
  // The ordered type keeps the members as written below; the plain one would sort them by name.
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  for (const auto& [address, entry] : list) {
    json[address] = {{"e", entry.e}, {"t", entry.t}, {"g", entry.g}, {"d", entry.d}, {"n", entry.n}};
  }
  std::string text;
  try {
    text = json.dump();
  } catch (const nlohmann::json::exception& error) {
    // Only text that is not UTF-8 (a group id from an old store) fails to encode.
    spdlog::warn("[PCHAT] no se pudo guardar la lista de ranuras: {}", error.what());
    // Returning here leaves the previously stored list untouched.
    return;
  }
  (void)service.config_set(kSlotListKey, text);
}


std::string node_short_hash(std::string_view node) {
  const auto digest = core::sha256(as_bytes(node));
  return hex_encode(ByteView(digest.data(), 4));
}

// An entry written at 1,000,000 stands up to and including 2,728,000. A time ahead of `now` gives
// a negative age and counts as current.
bool slot_entry_current(const SlotEntry& entry, std::uint32_t epoch, std::string_view group_id, std::int64_t now) {
  std::int64_t age = 0;
  // A stored time far out of range could overflow the subtraction, which is undefined for signed
  // numbers, so it is caught.
  if (__builtin_sub_overflow(now, entry.t, &age)) return false;
  return entry.e == epoch && entry.g == group_id && age <= kSlotMaxAge;
}

std::vector<std::string> stale_slot_addresses(const SlotList& list, const std::set<std::string>& current) {
  std::vector<std::string> stale;
  for (const auto& [address, entry] : list) {
    if (!current.contains(address)) stale.push_back(address);
  }
  return stale;
}

std::vector<std::string> slot_target_nodes(const std::vector<std::string>& probed, const std::set<std::string>& failed,
                                           bool refresh, const SlotList& list, const std::string& address) {
  const auto found = list.find(address);
  std::vector<std::string> targets;
  for (const auto& node : probed) {
    if (failed.contains(node)) continue;
    // Entries hold short hashes, not addresses, so the node is hashed before comparing.
    if (!refresh && found != list.end() &&
        std::ranges::find(found->second.n, node_short_hash(node)) != found->second.n.end()) {
      continue;
    }
    targets.push_back(node);
  }
  return targets;
}

std::vector<std::string> short_node_hashes(const NodeOutcomes& outcomes) {
  std::vector<std::string> hashes;
  for (const auto& [node, outcome] : outcomes) {
    // Nodes that refused or failed are left out, so an entry holding these hashes lets
    // `slot_target_nodes` offer them again.
    if (accepted(outcome)) hashes.push_back(node_short_hash(node));
  }
  return hashes;
}

}  // namespace corvetail::app::pchat
