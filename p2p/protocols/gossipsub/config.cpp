#include "p2p/protocols/gossipsub/config.hpp"

#include <chrono>

#include "p2p/core/program_fault.hpp"

namespace corvetail::p2p::gossipsub {
namespace {

StreamProtocol protocol(std::string text) { return StreamProtocol::try_from_owned(std::move(text)).value(); }

ProtocolList protocols_with_prefix(const StreamProtocol& v11, const StreamProtocol& v10) {
  return {{v11, GossipPeerKind::GossipsubV11}, {v10, GossipPeerKind::GossipsubV10}};
}

}  // namespace

MessageId default_message_id(const GossipMessage& message) {
  static const PeerId no_source = [] {
    auto id = PeerId::from_bytes(Bytes{0x00, 0x01, 0x00});
    if (!id) program_fault("Valid peer id");
    return *id;
  }();
  const PeerId& source = message.source ? *message.source : no_source;
  const std::string text = source.to_base58() + std::to_string(message.sequence_number.value_or(0));
  return MessageId{to_bytes(text)};
}

std::string_view to_string(ConfigError error) {
  switch (error) {
    case ConfigError::MaxTransmissionSizeTooSmall: return "Maximum transmission size is too small";
    case ConfigError::HistoryLengthTooSmall: return "History length less than history gossip length";
    case ConfigError::MeshParametersInvalid:
      return "The ineauality doesn't hold mesh_outbound_min <= mesh_n_low <= mesh_n <= mesh_n_high";
    case ConfigError::MeshOutboundInvalid:
      return "The inequality doesn't hold mesh_outbound_min <= self.config.mesh_n / 2";
    case ConfigError::UnsubscribeBackoffIsZero: return "unsubscribe_backoff is zero";
    case ConfigError::InvalidProtocol: return "Invalid protocol";
    case ConfigError::HeartbeatPeriodIsZero: return "heartbeat_period is zero";
  }
  return "Invalid protocol";
}

Config::Config()
    : protocols_(protocols_with_prefix(protocol("/meshsub/1.1.0"), protocol("/meshsub/1.0.0"))),
      message_id_function_(std::make_shared<const std::function<MessageId(const GossipMessage&)>>(default_message_id)) {}

ConfigBuilder& ConfigBuilder::message_id_function(std::function<MessageId(const GossipMessage&)> fn) {
  config_.message_id_function_ = std::make_shared<const std::function<MessageId(const GossipMessage&)>>(std::move(fn));
  return *this;
}

ConfigBuilder& ConfigBuilder::protocol_id_prefix(std::string_view prefix) {
  auto v11 = StreamProtocol::try_from_owned(std::string(prefix) + "/1.1.0");
  auto v10 = StreamProtocol::try_from_owned(std::string(prefix) + "/1.0.0");
  if (!v11 || !v10) {
    protocol_prefix_invalid_ = true;
    return *this;
  }
  config_.protocols_ = protocols_with_prefix(*v11, *v10);
  return *this;
}

tl::expected<Config, ConfigError> ConfigBuilder::build() const {
  const Config& c = config_;
  if (c.max_transmission_size() < 100) return tl::unexpected(ConfigError::MaxTransmissionSizeTooSmall);
  if (c.history_length() < c.history_gossip_length()) return tl::unexpected(ConfigError::HistoryLengthTooSmall);
  if (!(c.mesh_outbound_min() <= c.mesh_n_low() && c.mesh_n_low() <= c.mesh_n() && c.mesh_n() <= c.mesh_n_high())) {
    return tl::unexpected(ConfigError::MeshParametersInvalid);
  }
  if (c.mesh_outbound_min() > c.mesh_n() / 2) return tl::unexpected(ConfigError::MeshOutboundInvalid);
  if (std::chrono::duration_cast<std::chrono::milliseconds>(c.unsubscribe_backoff()).count() <= 0) {
    return tl::unexpected(ConfigError::UnsubscribeBackoffIsZero);
  }
  if (protocol_prefix_invalid_) return tl::unexpected(ConfigError::InvalidProtocol);
  // The heartbeat interval and the back-off slots divide by it.
  if (c.heartbeat_period() <= Duration::zero()) return tl::unexpected(ConfigError::HeartbeatPeriodIsZero);
  return c;
}

GossipProtocolConfig gossipsub_protocol_config(const Config& config) {
  return GossipProtocolConfig{config.protocols(), config.max_transmission_size(), config.validation_mode()};
}

}  // namespace corvetail::p2p::gossipsub
