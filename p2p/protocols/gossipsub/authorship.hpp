#pragma once
// How own publications are authored: the constructor's choice
// (MessageAuthenticity), what the behaviour keeps of it (PublishIdentity), the
// sequence numbers of signed messages, and the errors of publishing.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "p2p/core/io_error.hpp"
#include "p2p/identity/key_errors.hpp"
#include "p2p/identity/keypair.hpp"
#include "p2p/identity/peer_id.hpp"

namespace corvetail::p2p::gossipsub {

namespace authenticity {
struct Signed {
  Keypair keypair;
};
struct FixedAuthor {
  PeerId author;
};
struct RandomSource {};
struct Anonymous {};
}  // namespace authenticity

using MessageAuthenticity = std::variant<authenticity::Signed, authenticity::FixedAuthor,
                                         authenticity::RandomSource, authenticity::Anonymous>;

/// The last sequence number used; never wraps.
class SequenceCounter {
 public:
  explicit SequenceCounter(std::uint64_t start) : last_(start) {}
  std::uint64_t next();

 private:
  std::uint64_t last_;
};

namespace identity {
struct Signing {
  Keypair keypair;
  PeerId author;
  /// The encoded public key when it is too long to live inside the PeerId.
  std::optional<Bytes> inline_key;
  SequenceCounter last_sequence;
};
using authenticity::Anonymous;
using authenticity::FixedAuthor;
using authenticity::RandomSource;
}  // namespace identity

using PublishIdentity =
    std::variant<identity::Signing, identity::FixedAuthor, identity::RandomSource, identity::Anonymous>;

/// Signed identities number their messages from the wall clock in nanoseconds,
/// so a restarted node goes on above its earlier numbers.
PublishIdentity publish_identity_from_authenticity(
    const MessageAuthenticity& authenticity,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

struct PublishError {
  enum class Kind : std::uint8_t { Duplicate, SigningError, InsufficientPeers, MessageTooLarge, TransformFailed };
  Kind kind;
  std::optional<SigningError> signing;      // SigningError
  std::optional<IoError> transform;         // TransformFailed

  /// The variant name, with the carried error in parentheses.
  std::string debug() const;
  bool operator==(const PublishError&) const = default;
};

struct SubscribeError {
  enum class Kind : std::uint8_t { PublishError, NotAllowed };
  Kind kind;
  std::optional<gossipsub::PublishError> publish;

  std::string debug() const;
  bool operator==(const SubscribeError&) const = default;
};

}  // namespace corvetail::p2p::gossipsub
