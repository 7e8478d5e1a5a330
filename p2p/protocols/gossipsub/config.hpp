/*
 * Expands one parameter table three times, into the getters and defaulted fields of Config and the
 * setters of ConfigBuilder, so a plain parameter cannot exist in one class and be absent from the
 * other. The setters write into a Config held by the builder and return the builder for chaining;
 * build() then yields a Config by value or a ConfigError. The protocol list and the id function
 * stay outside the table because their setters take something other than the stored type. A
 * connection handler receives only the small record made by gossipsub_protocol_config.
 */
#pragma once
// The one record that tunes gossipsub, built once through ConfigBuilder and
// read-only afterwards. Copies share the protocol texts and the id function.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "p2p/core/timer.hpp"
#include "p2p/protocols/gossipsub/rpc_item.hpp"
#include "p2p/protocols/gossipsub/validation.hpp"
#include "p2p/swarm/connection_protocols.hpp"

namespace corvetail::p2p::gossipsub {

using MessageIdFn = std::shared_ptr<const std::function<MessageId(const GossipMessage&)>>;
using ProtocolList = std::vector<std::pair<StreamProtocol, GossipPeerKind>>;

/// The base58 text of the source (or of the id 00 01 00) and the decimal sequence number.
MessageId default_message_id(const GossipMessage& message);

// The reasons build() can give for refusing. The setters return the builder, so they have no way
// to report one themselves.
enum class ConfigError : std::uint8_t {
  MaxTransmissionSizeTooSmall,
  HistoryLengthTooSmall,
  MeshParametersInvalid,
  MeshOutboundInvalid,
  UnsubscribeBackoffIsZero,
  InvalidProtocol,
  HeartbeatPeriodIsZero,
};

std::string_view to_string(ConfigError error);

/// What a connection handler needs of the configuration.
struct GossipProtocolConfig {
  // Order matters: the ids are offered in this order, and a negotiated stream gets the kind of the
  // first entry whose id text matches.
  ProtocolList protocols;
  // Bounds the body length that a received frame announces; the prefix is not counted. With the
  // default, 65536 is accepted and 65537 refused. Encoding does not consult it.
  std::uint64_t max_transmission_size;
  ValidationMode validation_mode;
};

// (type, name, default) of every plain parameter.
#define CORVETAIL_GOSSIPSUB_PARAMETERS(X)                               \
  X(std::uint64_t, max_transmission_size, 65536)                        \
  X(ValidationMode, validation_mode, ValidationMode::RequireSignature)  \
  X(std::uint64_t, history_length, 5)                                   \
  X(std::uint64_t, history_gossip_length, 3)                            \
  X(std::uint64_t, mesh_n, 6)                                           \
  X(std::uint64_t, mesh_n_low, 5)                                       \
  X(std::uint64_t, mesh_n_high, 12)                                     \
  X(std::uint64_t, mesh_outbound_min, 2)                                \
  X(std::uint64_t, mesh_keep_best, 4)                                   \
  X(std::uint64_t, gossip_min_peers, 6)                                 \
  X(double, gossip_share, 0.25)                                         \
  X(Duration, heartbeat_first_delay, std::chrono::seconds(5))           \
  X(Duration, heartbeat_period, std::chrono::seconds(1))                \
  X(Duration, fanout_lifetime, std::chrono::seconds(60))                \
  X(std::uint64_t, explicit_peer_check_ticks, 300)                      \
  X(Duration, seen_cache_lifetime, std::chrono::seconds(60))            \
  X(bool, hold_for_validation, false)                                   \
  X(bool, accept_own_messages, false)                                   \
  X(bool, offer_peer_exchange, false)                                   \
  X(std::uint64_t, px_peer_count, 0)                                    \
  X(Duration, prune_backoff_time, std::chrono::seconds(60))             \
  X(Duration, unsubscribe_backoff, std::chrono::seconds(10))            \
  X(std::uint32_t, backoff_slack_ticks, 1)                              \
  X(bool, flood_on_publish, true)                                       \
  X(Duration, graft_flood_window, std::chrono::seconds(10))             \
  X(std::uint64_t, opportunistic_graft_ticks, 60)                       \
  X(std::uint64_t, opportunistic_graft_count, 2)                        \
  X(std::uint32_t, max_iwant_repeats, 3)                                \
  X(std::optional<std::uint64_t>, max_rpc_messages, std::nullopt)       \
  X(std::uint64_t, max_ihave_ids, 5000)                                 \
  X(std::uint64_t, max_ihave_per_heartbeat, 10)                         \
  X(Duration, iwant_followup_time, std::chrono::seconds(3))             \
  X(Duration, own_ids_cache_lifetime, std::chrono::seconds(10))

// The constructor is private, so a fresh Config comes only from the friend ConfigBuilder, while
// copying is open to anyone. The public members are const; a holder can change its Config only by
// assigning a whole new one.
class Config {
 public:
// Each getter returns a reference into this Config, so the result must not outlive the object. A
// table entry whose type or default has a comma outside parentheses would be split into extra
// macro arguments; give such a type an alias first.
#define CORVETAIL_GOSSIPSUB_GETTER(type, name, value) \
  const type& name() const { return name##_; }
  CORVETAIL_GOSSIPSUB_PARAMETERS(CORVETAIL_GOSSIPSUB_GETTER)
#undef CORVETAIL_GOSSIPSUB_GETTER

  const ProtocolList& protocols() const { return protocols_; }
  const MessageIdFn& message_id_function() const { return message_id_function_; }
  // Calls through the shared pointer without a test, so a Config must hold a non-null pointer to a
  // callable function.
  MessageId message_id(const GossipMessage& message) const { return (*message_id_function_)(message); }

 private:
  friend class ConfigBuilder;
  Config();

// Defaults live here as member initialisers, so a parameter that no setter touches keeps the value
// from the table.
#define CORVETAIL_GOSSIPSUB_FIELD(type, name, value) type name##_ = value;
  CORVETAIL_GOSSIPSUB_PARAMETERS(CORVETAIL_GOSSIPSUB_FIELD)
#undef CORVETAIL_GOSSIPSUB_FIELD

  ProtocolList protocols_;
  MessageIdFn message_id_function_;
};

class ConfigBuilder {
 public:
// Stores the value unchecked, and the last call wins. The parameters may disagree between calls,
// say mesh_n_low(8) while mesh_n is still 6, so the order of the setters is free.
#define CORVETAIL_GOSSIPSUB_SETTER(type, name, value) \
  ConfigBuilder& name(type v) {                       \
    config_.name##_ = std::move(v);                   \
    return *this;                                     \
  }
  CORVETAIL_GOSSIPSUB_PARAMETERS(CORVETAIL_GOSSIPSUB_SETTER)
#undef CORVETAIL_GOSSIPSUB_SETTER

  ConfigBuilder& message_id_function(std::function<MessageId(const GossipMessage&)> fn);
  /// The ids become prefix + "/1.1.0" and prefix + "/1.0.0"; a prefix that makes
  /// them invalid keeps the old ids and fails every later `build`.
  ConfigBuilder& protocol_id_prefix(std::string_view prefix);

  // Being const, it leaves the builder as it was, which can be adjusted and built again.
  tl::expected<Config, ConfigError> build() const;

 private:
  Config config_;
  // Remembers a bad prefix until build(), because the setter itself must return the builder.
  bool protocol_prefix_invalid_ = false;
};

GossipProtocolConfig gossipsub_protocol_config(const Config& config);

}  // namespace corvetail::p2p::gossipsub
