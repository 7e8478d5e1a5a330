#pragma once
// A peer's identification as the node keeps it (Info), a partial update sent unasked
// (PushInfo), and why one identify exchange failed.
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "p2p/core/io_error.hpp"
#include "p2p/identity/public_key.hpp"
#include "p2p/multiformats/multiaddr.hpp"
#include "p2p/protocols/identify/identify_message.hpp"
#include "p2p/swarm/connection_protocols.hpp"

namespace corvetail::p2p::identify {

inline constexpr const char* kIdentifyProtocol = "/ipfs/id/1.0.0";
inline constexpr const char* kIdentifyPushProtocol = "/ipfs/id/push/1.0.0";

class IdentifyProtocolError {
 public:
  enum class Kind { Closed, Frame, BadPublicKey };

  static IdentifyProtocolError closed() { return IdentifyProtocolError(Kind::Closed); }
  static IdentifyProtocolError frame(IoError error);
  static IdentifyProtocolError bad_public_key(DecodingError error);

  Kind kind() const { return kind_; }
  /// Only for `Frame`.
  const IoError& io_error() const { return std::get<IoError>(cause_); }
  /// Only for `BadPublicKey`.
  const DecodingError& decoding_error() const { return std::get<DecodingError>(cause_); }
  std::string debug() const;

 private:
  explicit IdentifyProtocolError(Kind kind) : kind_(kind) {}
  Kind kind_;
  std::variant<std::monostate, IoError, DecodingError> cause_;
};

struct PushInfo;

struct Info {
  PublicKey public_key;
  std::string protocol_version;
  std::string agent_version;
  std::vector<Multiaddr> listen_addrs;
  std::vector<StreamProtocol> protocols;
  Multiaddr observed_addr;  // empty when the record had none or an unusable one

  /// Fails only for a missing or undecodable public key; bad entries are dropped.
  static tl::expected<Info, IdentifyProtocolError> from_message(const IdentifyMessage& message);
  /// The record this node sends: every field present, even when empty.
  IdentifyMessage to_message() const;
  /// A push replaces what it carries; empty lists keep the known ones.
  void apply_push(const PushInfo& push);
  std::string debug() const;
};

struct PushInfo {
  std::optional<PublicKey> public_key;
  std::optional<std::string> protocol_version;
  std::optional<std::string> agent_version;
  std::vector<Multiaddr> listen_addrs;
  std::vector<StreamProtocol> protocols;
  std::optional<Multiaddr> observed_addr;

  static PushInfo from_message(const IdentifyMessage& message);
  std::string debug() const;
};

}  // namespace corvetail::p2p::identify
