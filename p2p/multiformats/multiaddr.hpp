#pragma once
// Multiaddr (multiformats): an ordered list of protocol components, each a protocol code
// (unsigned varint) and its value. Text form: /ip4/192.0.2.1/tcp/4001/p2p/12D3KooW…
// The byte form is immutable and shared, so copies are cheap; every operation that
// changes an address builds a new byte string. Equality and order are those of the bytes.
#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <variant>

#include "p2p/identity/peer_id.hpp"
#include "p2p/util/bytes.hpp"

namespace corvetail::p2p {

/// The components this system reads and writes.
namespace proto {
struct Ip4 {
  std::array<std::uint8_t, 4> octets;
  bool operator==(const Ip4&) const = default;
};
struct Ip6 {
  std::array<std::uint8_t, 16> octets;
  bool operator==(const Ip6&) const = default;
};
struct Tcp {
  std::uint16_t port;
  bool operator==(const Tcp&) const = default;
};
struct Udp {
  std::uint16_t port;
  bool operator==(const Udp&) const = default;
};
struct Dns {
  std::string name;
  bool operator==(const Dns&) const = default;
};
struct Dns4 {
  std::string name;
  bool operator==(const Dns4&) const = default;
};
struct Dns6 {
  std::string name;
  bool operator==(const Dns6&) const = default;
};
struct Dnsaddr {
  std::string name;
  bool operator==(const Dnsaddr&) const = default;
};
struct Quic {
  bool operator==(const Quic&) const = default;
};
struct QuicV1 {
  bool operator==(const QuicV1&) const = default;
};
struct P2p {
  PeerId peer;
  bool operator==(const P2p&) const = default;
};
struct P2pCircuit {
  bool operator==(const P2pCircuit&) const = default;
};
struct Tls {
  bool operator==(const Tls&) const = default;
};
struct Ws {
  bool operator==(const Ws&) const = default;
};
struct Wss {
  bool operator==(const Wss&) const = default;
};
}  // namespace proto

using Protocol = std::variant<proto::Ip4, proto::Ip6, proto::Tcp, proto::Udp, proto::Dns, proto::Dns4, proto::Dns6,
                              proto::Dnsaddr, proto::Quic, proto::QuicV1, proto::P2p, proto::P2pCircuit, proto::Tls,
                              proto::Ws, proto::Wss>;

/// Multicodec code of the component's protocol.
std::uint64_t protocol_code(const Protocol& protocol);
/// Its name in the text form: "ip4", "quic-v1", "p2p-circuit"…
std::string_view protocol_name(const Protocol& protocol);
/// The component in text form: "/tcp/4001".
std::string to_string(const Protocol& protocol);

struct MultiaddrError {
  enum class Kind {
    DataLessThanLen,        // a value shorter than its protocol or length prefix says
    InvalidMultiaddr,       // text that does not begin with "/"
    InvalidProtocolString,  // an empty protocol name, or a value missing after a name
    InvalidUvar,            // a malformed varint
    ParsingError,           // a value that cannot be read (address, port, name, peer id)
    UnknownProtocolId,
    UnknownProtocolString,
  };
  Kind kind;
  std::string detail;

  std::string to_string() const;
  /// The variant name with its detail: UnknownProtocolString("foo").
  std::string debug() const;
  bool operator==(const MultiaddrError&) const = default;
};

class Multiaddr {
 public:
  class Iterator;

  Multiaddr();
  static tl::expected<Multiaddr, MultiaddrError> from_bytes(ByteView bytes);
  static tl::expected<Multiaddr, MultiaddrError> parse(std::string_view text);

  ByteView bytes() const { return *bytes_; }
  Bytes to_vec() const { return *bytes_; }
  std::string to_string() const;
  bool empty() const { return bytes_->empty(); }
  /// Number of components.
  std::size_t size() const;

  Iterator begin() const;
  Iterator end() const;

  void push(const Protocol& protocol);
  /// Removes and returns the last component; none for the empty address.
  std::optional<Protocol> pop();
  /// A copy with `protocol` appended.
  Multiaddr with(const Protocol& protocol) const;
  /// Appends /p2p/<peer> unless the address already ends in a /p2p component: ending in
  /// that same peer gives the address unchanged, ending in another peer gives it back as
  /// the failure.
  tl::expected<Multiaddr, Multiaddr> with_p2p(const PeerId& peer) const;
  /// A copy with the component at `index` replaced; none when there is no such component.
  std::optional<Multiaddr> replace(std::size_t index, const Protocol& protocol) const;
  /// Components [0, index).
  Multiaddr components_before(std::size_t index) const;
  /// Components (index, end).
  Multiaddr components_after(std::size_t index) const;
  /// This address followed by `tail`.
  Multiaddr concat(const Multiaddr& tail) const;
  /// Whether this address's bytes end with `tail`'s bytes (the empty address ends every one).
  bool ends_with(const Multiaddr& tail) const;

  bool operator==(const Multiaddr& other) const;
  std::strong_ordering operator<=>(const Multiaddr& other) const;

 private:
  explicit Multiaddr(Bytes bytes);

  std::shared_ptr<const Bytes> bytes_;
};

/// Walks the components in order; the address it walks must outlive it.
class Multiaddr::Iterator {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = Protocol;
  using difference_type = std::ptrdiff_t;
  using pointer = const Protocol*;
  using reference = const Protocol&;

  Iterator() = default;
  reference operator*() const { return *current_; }
  pointer operator->() const { return &*current_; }
  Iterator& operator++();
  Iterator operator++(int);
  bool operator==(const Iterator& other) const { return rest_.data() == other.rest_.data(); }

 private:
  friend class Multiaddr;
  explicit Iterator(ByteView rest);
  void decode_current();

  ByteView rest_;  // starts at the current component
  std::optional<Protocol> current_;
  std::size_t current_size_ = 0;
};

}  // namespace corvetail::p2p

template <>
struct std::hash<corvetail::p2p::Multiaddr> {
  std::size_t operator()(const corvetail::p2p::Multiaddr& address) const noexcept;
};
