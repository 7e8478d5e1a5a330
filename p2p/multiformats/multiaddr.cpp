#include "p2p/multiformats/multiaddr.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <charconv>

#include "p2p/util/byte_order.hpp"
#include "p2p/util/utf8.hpp"
#include "p2p/util/varint.hpp"

namespace corvetail::p2p {
namespace {

using Kind = MultiaddrError::Kind;
using Decoded = tl::expected<Protocol, MultiaddrError>;

constexpr std::uint64_t kIp4 = 0x04;
constexpr std::uint64_t kTcp = 0x06;
constexpr std::uint64_t kIp6 = 0x29;
constexpr std::uint64_t kDns = 0x35;
constexpr std::uint64_t kDns4 = 0x36;
constexpr std::uint64_t kDns6 = 0x37;
constexpr std::uint64_t kDnsaddr = 0x38;
constexpr std::uint64_t kUdp = 0x0111;
constexpr std::uint64_t kP2pCircuit = 0x0122;
constexpr std::uint64_t kP2p = 0x01a5;
constexpr std::uint64_t kTls = 0x01c0;
constexpr std::uint64_t kQuic = 0x01cc;
constexpr std::uint64_t kQuicV1 = 0x01cd;
constexpr std::uint64_t kWs = 0x01dd;
constexpr std::uint64_t kWss = 0x01de;

tl::unexpected<MultiaddrError> error(Kind kind, std::string detail = {}) {
  return tl::unexpected(MultiaddrError{kind, std::move(detail)});
}

struct ProtocolInfo {
  std::uint64_t code;
  std::string_view name;
};

struct InfoOf {
  ProtocolInfo operator()(const proto::Ip4&) const { return {kIp4, "ip4"}; }
  ProtocolInfo operator()(const proto::Ip6&) const { return {kIp6, "ip6"}; }
  ProtocolInfo operator()(const proto::Tcp&) const { return {kTcp, "tcp"}; }
  ProtocolInfo operator()(const proto::Udp&) const { return {kUdp, "udp"}; }
  ProtocolInfo operator()(const proto::Dns&) const { return {kDns, "dns"}; }
  ProtocolInfo operator()(const proto::Dns4&) const { return {kDns4, "dns4"}; }
  ProtocolInfo operator()(const proto::Dns6&) const { return {kDns6, "dns6"}; }
  ProtocolInfo operator()(const proto::Dnsaddr&) const { return {kDnsaddr, "dnsaddr"}; }
  ProtocolInfo operator()(const proto::Quic&) const { return {kQuic, "quic"}; }
  ProtocolInfo operator()(const proto::QuicV1&) const { return {kQuicV1, "quic-v1"}; }
  ProtocolInfo operator()(const proto::P2p&) const { return {kP2p, "p2p"}; }
  ProtocolInfo operator()(const proto::P2pCircuit&) const { return {kP2pCircuit, "p2p-circuit"}; }
  ProtocolInfo operator()(const proto::Tls&) const { return {kTls, "tls"}; }
  ProtocolInfo operator()(const proto::Ws&) const { return {kWs, "ws"}; }
  ProtocolInfo operator()(const proto::Wss&) const { return {kWss, "wss"}; }
};

// Names travel unchanged but must survive the text form: UTF-8, not empty, no "/".
bool is_valid_name(ByteView name) {
  return !name.empty() && std::find(name.begin(), name.end(), '/') == name.end() && is_utf8(name);
}

// ---- values in text form ----

std::string ip_text(int family, const std::uint8_t* octets) {
  char text[INET6_ADDRSTRLEN];
  inet_ntop(family, octets, text, sizeof text);
  return text;
}

struct ValueText {
  std::string operator()(const proto::Ip4& p) const { return ip_text(AF_INET, p.octets.data()); }
  std::string operator()(const proto::Ip6& p) const { return ip_text(AF_INET6, p.octets.data()); }
  std::string operator()(const proto::Tcp& p) const { return std::to_string(p.port); }
  std::string operator()(const proto::Udp& p) const { return std::to_string(p.port); }
  std::string operator()(const proto::Dns& p) const { return p.name; }
  std::string operator()(const proto::Dns4& p) const { return p.name; }
  std::string operator()(const proto::Dns6& p) const { return p.name; }
  std::string operator()(const proto::Dnsaddr& p) const { return p.name; }
  std::string operator()(const proto::P2p& p) const { return p.peer.to_base58(); }
  template <class NoValue>
  std::string operator()(const NoValue&) const { return {}; }
};

bool has_value(std::uint64_t code) {
  return code != kQuic && code != kQuicV1 && code != kP2pCircuit && code != kTls && code != kWs && code != kWss;
}

std::optional<std::uint64_t> code_of_name(std::string_view name) {
  static constexpr std::array<ProtocolInfo, 15> kNames{{
      {kIp4, "ip4"}, {kIp6, "ip6"}, {kTcp, "tcp"}, {kUdp, "udp"}, {kDns, "dns"},
      {kDns4, "dns4"}, {kDns6, "dns6"}, {kDnsaddr, "dnsaddr"}, {kQuic, "quic"}, {kQuicV1, "quic-v1"},
      {kP2p, "p2p"}, {kP2pCircuit, "p2p-circuit"}, {kTls, "tls"}, {kWs, "ws"}, {kWss, "wss"},
  }};
  for (const auto& info : kNames) {
    if (info.name == name) return info.code;
  }
  return std::nullopt;
}

tl::expected<std::uint16_t, MultiaddrError> parse_port(std::string_view text) {
  std::uint16_t port = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
    return error(Kind::ParsingError, "invalid port: " + std::string(text));
  }
  return port;
}

template <std::size_t N>
tl::expected<std::array<std::uint8_t, N>, MultiaddrError> parse_ip(int family, std::string_view text) {
  std::array<std::uint8_t, N> octets{};
  const std::string terminated(text);
  if (inet_pton(family, terminated.c_str(), octets.data()) != 1) {
    return error(Kind::ParsingError, "invalid IP address: " + terminated);
  }
  return octets;
}

tl::expected<std::string, MultiaddrError> parse_name(std::string_view text) {
  if (!is_valid_name(as_bytes(text))) return error(Kind::ParsingError, "invalid name");
  return std::string(text);
}

Decoded value_from_text(std::uint64_t code, std::string_view text) {
  switch (code) {
    case kIp4: return parse_ip<4>(AF_INET, text).map([](auto octets) -> Protocol { return proto::Ip4{octets}; });
    case kIp6: return parse_ip<16>(AF_INET6, text).map([](auto octets) -> Protocol { return proto::Ip6{octets}; });
    case kTcp: return parse_port(text).map([](auto port) -> Protocol { return proto::Tcp{port}; });
    case kUdp: return parse_port(text).map([](auto port) -> Protocol { return proto::Udp{port}; });
    case kDns: return parse_name(text).map([](auto name) -> Protocol { return proto::Dns{std::move(name)}; });
    case kDns4: return parse_name(text).map([](auto name) -> Protocol { return proto::Dns4{std::move(name)}; });
    case kDns6: return parse_name(text).map([](auto name) -> Protocol { return proto::Dns6{std::move(name)}; });
    case kDnsaddr: return parse_name(text).map([](auto name) -> Protocol { return proto::Dnsaddr{std::move(name)}; });
    case kP2p: {
      auto peer = PeerId::from_str(text);
      if (!peer) return error(Kind::ParsingError, "invalid peer id: " + peer.error().to_string());
      return proto::P2p{*peer};
    }
  }
  return error(Kind::UnknownProtocolId, std::to_string(code));
}

Protocol value_free(std::uint64_t code) {
  switch (code) {
    case kQuic: return proto::Quic{};
    case kQuicV1: return proto::QuicV1{};
    case kP2pCircuit: return proto::P2pCircuit{};
    case kTls: return proto::Tls{};
    case kWs: return proto::Ws{};
    default: return proto::Wss{};
  }
}

// ---- values in byte form ----

tl::expected<ByteView, MultiaddrError> take(ByteView& input, std::size_t size) {
  if (input.size() < size) return error(Kind::DataLessThanLen);
  ByteView taken = input.first(size);
  input = input.subspan(size);
  return taken;
}

tl::expected<ByteView, MultiaddrError> take_length_prefixed(ByteView& input) {
  auto size = read_uvarint(input);
  if (!size) return error(Kind::InvalidUvar, std::string(corvetail::to_string(size.error())));
  return take(input, *size);
}

template <std::size_t N>
tl::expected<std::array<std::uint8_t, N>, MultiaddrError> take_array(ByteView& input) {
  return take(input, N).map([](ByteView bytes) {
    std::array<std::uint8_t, N> octets;
    std::copy(bytes.begin(), bytes.end(), octets.begin());
    return octets;
  });
}

tl::expected<std::uint16_t, MultiaddrError> take_port(ByteView& input) {
  return take(input, 2).map([](ByteView bytes) { return load_be16(bytes.data()); });
}

tl::expected<std::string, MultiaddrError> take_name(ByteView& input) {
  auto bytes = take_length_prefixed(input);
  if (!bytes) return tl::unexpected(bytes.error());
  if (!is_valid_name(*bytes)) return error(Kind::ParsingError, "invalid name");
  return std::string(as_text(*bytes));
}

Decoded value_from_bytes(std::uint64_t code, ByteView& input) {
  switch (code) {
    case kIp4: return take_array<4>(input).map([](auto octets) -> Protocol { return proto::Ip4{octets}; });
    case kIp6: return take_array<16>(input).map([](auto octets) -> Protocol { return proto::Ip6{octets}; });
    case kTcp: return take_port(input).map([](auto port) -> Protocol { return proto::Tcp{port}; });
    case kUdp: return take_port(input).map([](auto port) -> Protocol { return proto::Udp{port}; });
    case kDns: return take_name(input).map([](auto name) -> Protocol { return proto::Dns{std::move(name)}; });
    case kDns4: return take_name(input).map([](auto name) -> Protocol { return proto::Dns4{std::move(name)}; });
    case kDns6: return take_name(input).map([](auto name) -> Protocol { return proto::Dns6{std::move(name)}; });
    case kDnsaddr: return take_name(input).map([](auto name) -> Protocol { return proto::Dnsaddr{std::move(name)}; });
    case kP2p: {
      auto bytes = take_length_prefixed(input);
      if (!bytes) return tl::unexpected(bytes.error());
      auto peer = PeerId::from_bytes(*bytes);
      if (!peer) return error(Kind::ParsingError, "invalid peer id: " + peer.error().to_string());
      return proto::P2p{*peer};
    }
  }
  if (!has_value(code)) return value_free(code);
  return error(Kind::UnknownProtocolId, std::to_string(code));
}

// Reads the component at the front of `input` and advances past it.
Decoded read_component(ByteView& input) {
  ByteView rest = input;
  auto code = read_uvarint(rest);
  if (!code) return error(Kind::InvalidUvar, std::string(corvetail::to_string(code.error())));
  auto protocol = value_from_bytes(*code, rest);
  if (protocol) input = rest;
  return protocol;
}

struct ValueBytes {
  Bytes& out;
  void operator()(const proto::Ip4& p) const { append(out, p.octets); }
  void operator()(const proto::Ip6& p) const { append(out, p.octets); }
  void operator()(const proto::Tcp& p) const { port(p.port); }
  void operator()(const proto::Udp& p) const { port(p.port); }
  void operator()(const proto::Dns& p) const { prefixed(as_bytes(p.name)); }
  void operator()(const proto::Dns4& p) const { prefixed(as_bytes(p.name)); }
  void operator()(const proto::Dns6& p) const { prefixed(as_bytes(p.name)); }
  void operator()(const proto::Dnsaddr& p) const { prefixed(as_bytes(p.name)); }
  void operator()(const proto::P2p& p) const { prefixed(p.peer.to_bytes()); }
  template <class NoValue>
  void operator()(const NoValue&) const {}

  void port(std::uint16_t value) const { append_be16(out, value); }
  void prefixed(ByteView value) const {
    write_uvarint(out, value.size());
    append(out, value);
  }
};

void write_component(Bytes& out, const Protocol& protocol) {
  write_uvarint(out, protocol_code(protocol));
  std::visit(ValueBytes{out}, protocol);
}

// Byte offset of the component at `index`, or of the end when there are fewer.
std::size_t offset_of(ByteView bytes, std::size_t index) {
  ByteView rest = bytes;
  for (std::size_t i = 0; i < index && !rest.empty(); ++i) read_component(rest);
  return bytes.size() - rest.size();
}

}  // namespace

std::uint64_t protocol_code(const Protocol& protocol) { return std::visit(InfoOf{}, protocol).code; }

std::string_view protocol_name(const Protocol& protocol) { return std::visit(InfoOf{}, protocol).name; }

std::string to_string(const Protocol& protocol) {
  std::string text = "/" + std::string(protocol_name(protocol));
  if (has_value(protocol_code(protocol))) text += "/" + std::visit(ValueText{}, protocol);
  return text;
}

std::string MultiaddrError::to_string() const {
  switch (kind) {
    case Kind::DataLessThanLen: return "multiaddr value shorter than its length";
    case Kind::InvalidMultiaddr: return "invalid multiaddr";
    case Kind::InvalidProtocolString: return "invalid protocol string";
    case Kind::InvalidUvar: return "invalid varint in multiaddr: " + detail;
    case Kind::ParsingError: return "failed to parse multiaddr value: " + detail;
    case Kind::UnknownProtocolId: return "unknown multiaddr protocol code " + detail;
    case Kind::UnknownProtocolString: return "unknown multiaddr protocol: " + detail;
  }
  return "invalid multiaddr";
}

std::string MultiaddrError::debug() const {
  static constexpr std::array<std::string_view, 7> kNames{
      "DataLessThanLen", "InvalidMultiaddr", "InvalidProtocolString", "InvalidUvar",
      "ParsingError",    "UnknownProtocolId", "UnknownProtocolString"};
  std::string text(kNames[static_cast<std::size_t>(kind)]);
  if (!detail.empty()) text += "(\"" + detail + "\")";
  return text;
}

Multiaddr::Multiaddr() : bytes_(std::make_shared<const Bytes>()) {}

Multiaddr::Multiaddr(Bytes bytes) : bytes_(std::make_shared<const Bytes>(std::move(bytes))) {}

tl::expected<Multiaddr, MultiaddrError> Multiaddr::from_bytes(ByteView bytes) {
  ByteView rest = bytes;
  while (!rest.empty()) {
    if (auto component = read_component(rest); !component) return tl::unexpected(component.error());
  }
  return Multiaddr(Bytes(bytes.begin(), bytes.end()));
}

tl::expected<Multiaddr, MultiaddrError> Multiaddr::parse(std::string_view text) {
  if (text.empty() || text == "/") return Multiaddr();
  if (text.front() != '/') return error(Kind::InvalidMultiaddr);
  Bytes bytes;
  std::string_view rest = text.substr(1);
  auto next_part = [&rest]() -> std::optional<std::string_view> {
    if (rest.data() == nullptr) return std::nullopt;
    const auto slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    return part;
  };
  while (auto name = next_part()) {
    if (name->empty()) return error(Kind::InvalidProtocolString);
    auto code = code_of_name(*name);
    if (!code) return error(Kind::UnknownProtocolString, std::string(*name));
    Protocol protocol = value_free(*code);
    if (has_value(*code)) {
      auto value_text = next_part();
      if (!value_text) return error(Kind::InvalidProtocolString);
      auto value = value_from_text(*code, *value_text);
      if (!value) return tl::unexpected(value.error());
      protocol = std::move(*value);
    }
    write_component(bytes, protocol);
  }
  return Multiaddr(std::move(bytes));
}

std::string Multiaddr::to_string() const {
  std::string text;
  for (const Protocol& protocol : *this) text += p2p::to_string(protocol);
  return text;
}

std::size_t Multiaddr::size() const { return static_cast<std::size_t>(std::distance(begin(), end())); }

Multiaddr::Iterator Multiaddr::begin() const { return Iterator(*bytes_); }

Multiaddr::Iterator Multiaddr::end() const { return Iterator(ByteView(*bytes_).subspan(bytes_->size())); }

void Multiaddr::push(const Protocol& protocol) { *this = with(protocol); }

std::optional<Protocol> Multiaddr::pop() {
  if (empty()) return std::nullopt;
  const std::size_t count = size();
  std::optional<Protocol> last;
  for (const Protocol& protocol : *this) last = protocol;
  *this = components_before(count - 1);
  return last;
}

Multiaddr Multiaddr::with(const Protocol& protocol) const {
  Bytes bytes = *bytes_;
  write_component(bytes, protocol);
  return Multiaddr(std::move(bytes));
}

tl::expected<Multiaddr, Multiaddr> Multiaddr::with_p2p(const PeerId& peer) const {
  std::optional<Protocol> last;
  for (const Protocol& protocol : *this) last = protocol;
  if (last) {
    if (const auto* p2p = std::get_if<proto::P2p>(&*last)) {
      if (p2p->peer == peer) return *this;
      return tl::unexpected(*this);
    }
  }
  return with(proto::P2p{peer});
}

std::optional<Multiaddr> Multiaddr::replace(std::size_t index, const Protocol& protocol) const {
  if (index >= size()) return std::nullopt;
  return components_before(index).with(protocol).concat(components_after(index));
}

Multiaddr Multiaddr::components_before(std::size_t index) const {
  const ByteView bytes = *bytes_;
  return Multiaddr(Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(offset_of(bytes, index))));
}

Multiaddr Multiaddr::components_after(std::size_t index) const {
  const ByteView bytes = *bytes_;
  return Multiaddr(Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(offset_of(bytes, index + 1)), bytes.end()));
}

Multiaddr Multiaddr::concat(const Multiaddr& tail) const {
  Bytes bytes = *bytes_;
  append(bytes, *tail.bytes_);
  return Multiaddr(std::move(bytes));
}

bool Multiaddr::ends_with(const Multiaddr& tail) const {
  const ByteView mine = *bytes_;
  const ByteView theirs = *tail.bytes_;
  return theirs.size() <= mine.size() && std::ranges::equal(mine.last(theirs.size()), theirs);
}

bool Multiaddr::operator==(const Multiaddr& other) const { return *bytes_ == *other.bytes_; }

std::strong_ordering Multiaddr::operator<=>(const Multiaddr& other) const {
  return std::lexicographical_compare_three_way(bytes_->begin(), bytes_->end(), other.bytes_->begin(),
                                                other.bytes_->end());
}

Multiaddr::Iterator::Iterator(ByteView rest) : rest_(rest) { decode_current(); }

void Multiaddr::Iterator::decode_current() {
  current_.reset();
  if (rest_.empty()) return;
  ByteView after = rest_;
  // The address was checked when it was built, so its components always decode.
  current_ = *read_component(after);
  current_size_ = rest_.size() - after.size();
}

Multiaddr::Iterator& Multiaddr::Iterator::operator++() {
  rest_ = rest_.subspan(current_size_);
  decode_current();
  return *this;
}

Multiaddr::Iterator Multiaddr::Iterator::operator++(int) {
  Iterator before = *this;
  ++*this;
  return before;
}

}  // namespace corvetail::p2p

std::size_t std::hash<corvetail::p2p::Multiaddr>::operator()(const corvetail::p2p::Multiaddr& address) const noexcept {
  return std::hash<std::string_view>{}(corvetail::as_text(address.bytes()));
}
