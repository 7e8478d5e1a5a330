#include "p2p/identity/peer_id_format.hpp"
#include "p2p/multiformats/multiaddr_format.hpp"
#include "p2p/protocols/identify/identify_info.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <spdlog/spdlog.h>

namespace corvetail::p2p::identify {
namespace {

std::optional<PublicKey> decode_key(const std::optional<Bytes>& bytes) {
  if (!bytes) return std::nullopt;
  auto key = PublicKey::try_decode_protobuf(*bytes);
  if (!key) {
    spdlog::debug("Unable to decode public key: DecodingError {{ msg: {:?}, source: {} }}", key.error().message,
                  key.error().source ? fmt::format("Some({:?})", *key.error().source) : "None");
    return std::nullopt;
  }
  return *key;
}

std::vector<Multiaddr> parse_listen_addrs(const std::vector<Bytes>& entries) {
  std::vector<Multiaddr> out;
  out.reserve(entries.size());
  for (const auto& entry : entries) {
    auto address = Multiaddr::from_bytes(entry);
    if (address) {
      out.push_back(std::move(*address));
    } else {
      spdlog::debug("Unable to parse multiaddr: {}", address.error().debug());
    }
  }
  return out;
}

std::vector<StreamProtocol> parse_protocols(const std::vector<std::string>& entries) {
  std::vector<StreamProtocol> out;
  out.reserve(entries.size());
  for (const auto& entry : entries) {
    auto protocol = StreamProtocol::try_from_owned(entry);
    if (protocol) {
      out.push_back(std::move(*protocol));
    } else {
      spdlog::debug("Received invalid protocol from peer: {}", protocol.error().message);
    }
  }
  return out;
}

std::optional<Multiaddr> parse_observed(const std::optional<Bytes>& bytes) {
  if (!bytes) return std::nullopt;
  auto address = Multiaddr::from_bytes(*bytes);
  if (!address) {
    spdlog::debug("Unable to parse observed multiaddr: {}", address.error().debug());
    return std::nullopt;
  }
  return *address;
}

std::string list_debug(const std::vector<Multiaddr>& addresses) {
  std::vector<std::string> texts;
  for (const auto& address : addresses) texts.push_back(address.to_string());
  return fmt::format("[{}]", fmt::join(texts, ", "));
}

std::string list_debug(const std::vector<StreamProtocol>& protocols) {
  std::vector<std::string> texts;
  for (const auto& protocol : protocols) texts.push_back(fmt::format("{:?}", protocol.as_str()));
  return fmt::format("[{}]", fmt::join(texts, ", "));
}

template <class T, class F>
std::string optional_debug(const std::optional<T>& value, F&& show) {
  return value ? fmt::format("Some({})", show(*value)) : std::string("None");
}

}  // namespace

IdentifyProtocolError IdentifyProtocolError::frame(IoError error) {
  IdentifyProtocolError out(Kind::Frame);
  out.cause_ = std::move(error);
  return out;
}

IdentifyProtocolError IdentifyProtocolError::bad_public_key(DecodingError error) {
  IdentifyProtocolError out(Kind::BadPublicKey);
  out.cause_ = std::move(error);
  return out;
}

std::string IdentifyProtocolError::debug() const {
  switch (kind_) {
    case Kind::Closed: return "Closed";
    case Kind::Frame: return fmt::format("Frame({})", io_error().debug());
    case Kind::BadPublicKey: return fmt::format("BadPublicKey({})", decoding_error().to_string());
  }
  return {};
}

tl::expected<Info, IdentifyProtocolError> Info::from_message(const IdentifyMessage& message) {
  auto key = decode_key(message.public_key);
  if (!key) {
    auto empty = PublicKey::try_decode_protobuf(ByteView{});
    return tl::unexpected(IdentifyProtocolError::bad_public_key(empty ? DecodingError{} : empty.error()));
  }
  return Info{
      .public_key = *key,
      .protocol_version = message.protocol_version.value_or(""),
      .agent_version = message.agent_version.value_or(""),
      .listen_addrs = parse_listen_addrs(message.listen_addrs),
      .protocols = parse_protocols(message.protocols),
      .observed_addr = parse_observed(message.observed_addr).value_or(Multiaddr()),
  };
}

IdentifyMessage Info::to_message() const {
  IdentifyMessage message;
  message.protocol_version = protocol_version;
  message.agent_version = agent_version;
  message.public_key = public_key.encode_protobuf();
  for (const auto& address : listen_addrs) message.listen_addrs.push_back(address.to_vec());
  message.observed_addr = observed_addr.to_vec();
  for (const auto& protocol : protocols) message.protocols.emplace_back(protocol.as_str());
  return message;
}

void Info::apply_push(const PushInfo& push) {
  if (push.public_key) public_key = *push.public_key;
  if (push.protocol_version) protocol_version = *push.protocol_version;
  if (push.agent_version) agent_version = *push.agent_version;
  if (!push.listen_addrs.empty()) listen_addrs = push.listen_addrs;
  if (!push.protocols.empty()) protocols = push.protocols;
  if (push.observed_addr) observed_addr = *push.observed_addr;
}

std::string Info::debug() const {
  return fmt::format(
      "Info {{ public_key: {}, protocol_version: {:?}, agent_version: {:?}, listen_addrs: {}, protocols: {}, "
      "observed_addr: {} }}",
      public_key.debug(), protocol_version, agent_version, list_debug(listen_addrs), list_debug(protocols),
      observed_addr.to_string());
}

PushInfo PushInfo::from_message(const IdentifyMessage& message) {
  return PushInfo{
      .public_key = decode_key(message.public_key),
      .protocol_version = message.protocol_version,
      .agent_version = message.agent_version,
      .listen_addrs = parse_listen_addrs(message.listen_addrs),
      .protocols = parse_protocols(message.protocols),
      .observed_addr = parse_observed(message.observed_addr),
  };
}

std::string PushInfo::debug() const {
  auto quoted = [](const std::string& text) { return fmt::format("{:?}", text); };
  return fmt::format(
      "PushInfo {{ public_key: {}, protocol_version: {}, agent_version: {}, listen_addrs: {}, protocols: {}, "
      "observed_addr: {} }}",
      optional_debug(public_key, [](const PublicKey& key) { return key.debug(); }),
      optional_debug(protocol_version, quoted), optional_debug(agent_version, quoted), list_debug(listen_addrs),
      list_debug(protocols), optional_debug(observed_addr, [](const Multiaddr& a) { return a.to_string(); }));
}

}  // namespace corvetail::p2p::identify
