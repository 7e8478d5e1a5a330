/*
 * Builds the private-chat service from its environment and transport, and gives it logged access
 * to the settings store. The config helpers turn store failures into a warning and an empty or
 * false result, so callers go on without error handling. The delivery-node record is built on
 * them: it is saved as JSON with its epoch and read back only for that same epoch.
 */
#include "app/pchat/service/pchat_service.hpp"

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include <limits>

#include "core/store/settings.hpp"

namespace corvetail::app::pchat {
namespace {

/// The epoch of a `Stored` record; none unless it is an unsigned 32-bit number.
std::optional<std::uint32_t> stored_epoch(const nlohmann::json& value) {
  // Compared as 64 bits before narrowing: 4294967296 would otherwise turn into epoch 0. Negative
  // numbers and fractions such as 1.0 fail the unsigned test.
  if (!value.is_number_unsigned() || value.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
    return std::nullopt;
  }
  return value.get<std::uint32_t>();
}

// All or nothing: one element that is not a string rejects the list. An empty array is valid and
// gives an empty set, and repeated nodes collapse into one.
std::optional<std::set<std::string>> stored_nodes(const nlohmann::json& value) {
  if (!value.is_array()) return std::nullopt;
  std::set<std::string> nodes;
  for (const auto& node : value) {
    if (!node.is_string()) return std::nullopt;
    nodes.insert(node.get<std::string>());
  }
  return nodes;
}

struct StoredNodes {
  std::uint32_t epoch = 0;
  std::set<std::string> nodes;
};

/// {"epoch": n, "nodes": [...]} with both members once, in either order, or [n, [...]].
std::optional<StoredNodes> parse_stored(std::string_view text) {
  bool repeated = false;
  std::set<std::string> members;
  const auto json = nlohmann::json::parse(
      text,
      [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
        // The parser would quietly keep one value of a repeated key, so repeats are noticed here,
        // while it reads. Depth 1 means the members of the outermost object; any name repeated
        // there, even an unknown one, rejects the record.
        if (depth == 1 && event == nlohmann::json::parse_event_t::key && !members.insert(parsed.get<std::string>()).second) {
          repeated = true;
        }
        // True keeps the parsed value; the callback only watches.
        return true;
      },
      false);
  std::optional<std::uint32_t> epoch;
  std::optional<std::set<std::string>> nodes;
  // Text that is not JSON gives a discarded value instead of an exception, and that is neither
  // object nor array, so it ends as none. Further members of an object are ignored, but an array
  // must have exactly two elements.
  if (json.is_object() && !repeated && json.contains("epoch") && json.contains("nodes")) {
    epoch = stored_epoch(json["epoch"]);
    nodes = stored_nodes(json["nodes"]);
  } else if (json.is_array() && json.size() == 2) {
    epoch = stored_epoch(json[0]);
    nodes = stored_nodes(json[1]);
  }
  if (!epoch || !nodes) return std::nullopt;
  return StoredNodes{*epoch, std::move(*nodes)};
}

}  // namespace

// The later initialisers read env_ and transport_, because the parameters are already moved from;
// both members must therefore stay declared before those that use them. The replica's clock
// captures a bare pointer, which lasts as long as env_ holds the environment.
PchatService::PchatService(std::shared_ptr<PchatEnv> env, NodeTransport transport, PchatServiceConfig config)
    : env_(std::move(env)),
      transport_(std::move(transport)),
      config_(config),
      pacer_(std::make_shared<NodePacer>(transport_.timers, config.pacer_period, config.pacer_burst)),
      identity_secret_(core::pchat_identity_secret(env_->host_identity_keypair())),
      account_replica_(*env_->host_store(), [env = env_.get()] { return env->host_now(); }) {}

p2p::Keypair PchatService::contact_owner_key(std::string_view slot_address) const {
  return core::contact_owner_key(identity_secret_, slot_address);
}

// Cuts a key after its second colon, so that what follows stays out of the log: "a:b:c" becomes
// "a:b:", while "pchat:epoch", with one colon, is kept whole. The result is a view into the key
// and must not outlive it.
std::string_view loggable_key(std::string_view key) {
  const auto first = key.find(':');
  if (first == std::string_view::npos) return key;
  const auto second = key.find(':', first + 1);
  return second == std::string_view::npos ? key : key.substr(0, second + 1);
}

// A missing key and a failed read both give none; only the failure is logged, so callers cannot
// tell them apart.
std::optional<std::string> PchatService::config_get(std::string_view key) {
  auto value = core::get_config(*env_->host_store(), key);
  if (!value) {
    spdlog::warn("[PCHAT] no se pudo leer {}: {}", loggable_key(key), value.error().message);
    return std::nullopt;
  }
  return std::move(*value);
}

bool PchatService::config_set(std::string_view key, std::string_view value) {
  auto stored = core::set_config(*env_->host_store(), key, value);
  if (!stored) spdlog::warn("[PCHAT] no se pudo guardar {}: {}", loggable_key(key), stored.error().message);
  return stored.has_value();
}

bool PchatService::config_delete(std::string_view key) {
  auto removed = core::delete_config(*env_->host_store(), key);
  if (!removed) spdlog::warn("[PCHAT] no se pudo borrar {}: {}", loggable_key(key), removed.error().message);
  return removed.has_value();
}

std::set<std::string> PchatService::load_delivery_nodes(std::uint32_t epoch) {
  const auto text = config_get("pchat:delivery_nodes");
  if (!text) return {};
  auto stored = parse_stored(*text);
  // A record of another epoch counts as no record: nodes saved under epoch 3 give an empty set
  // when epoch 4 asks.
  if (!stored || stored->epoch != epoch) return {};
  return std::move(stored->nodes);
}

// Writes the object form that parse_stored reads, such as {"epoch":3,"nodes":["a","b"]}. A failed
// write is only logged by config_set; the caller is not told.
void PchatService::save_delivery_nodes(std::string_view key, std::uint32_t epoch, const std::set<std::string>& nodes) {
  // The members sort as "epoch", "nodes", and the set keeps the nodes in byte order.
  const nlohmann::json stored{{"epoch", epoch}, {"nodes", nodes}};
  (void)config_set(key, stored.dump());
}

}  // namespace corvetail::app::pchat
