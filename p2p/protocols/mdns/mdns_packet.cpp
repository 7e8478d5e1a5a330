/*
 * Writes and reads the mDNS packets of peer discovery. A response is one PTR answer that points at
 * a random peer name, plus TXT records owned by that name, each carrying one listen address with
 * the peer id. Parsing goes the other way: the PTR target selects the TXT records, their strings
 * yield addresses, and mdns_extract_discovered turns these into entries with an expiry. The
 * builders append fields in wire order, so the order of their calls is the packet format.
 */
#include "p2p/protocols/mdns/mdns_packet.hpp"

#include <sodium.h>
#include <spdlog/spdlog.h>

#include <limits>

#include "p2p/core/program_fault.hpp"
#include "p2p/identity/peer_id_format.hpp"
#include "p2p/multiformats/multiaddr_format.hpp"
#include "p2p/util/byte_order.hpp"
#include "p2p/util/utf8.hpp"

namespace corvetail::p2p {

namespace {

constexpr std::uint16_t kClassIn = 0x0001;
// Class IN with the top bit set, which in a record asks receivers to flush their cached copies.
constexpr std::uint16_t kClassInFlush = 0x8001;
constexpr std::uint16_t kFlagsResponse = 0x8400;
constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::string_view kDnsaddrPrefix = "dnsaddr=";


void put_header(Bytes& out, std::uint16_t id, std::uint16_t flags, std::uint16_t questions, std::uint16_t answers,
                std::uint16_t additionals) {
  append_be16(out, id);
  append_be16(out, flags);
  append_be16(out, questions);
  append_be16(out, answers);
  append_be16(out, 0);
  append_be16(out, additionals);
}

DnsName labels_of(std::string_view dotted) {
  DnsName labels;
  std::size_t start = 0;
  // The <= lets the empty rest after a final dot become a label: "a.b" gives "a" and "b", but "a."
  // gives "a" and "", which mdns_append_qname rejects.
  while (start <= dotted.size()) {
    std::size_t dot = dotted.find('.', start);
    if (dot == std::string_view::npos) dot = dotted.size();
    labels.emplace_back(dotted.substr(start, dot - start));
    start = dot + 1;
  }
  return labels;
}

const DnsName& service_labels() {
  static const DnsName labels = labels_of(kMdnsServiceName);
  return labels;
}
const DnsName& meta_query_labels() {
  static const DnsName labels = labels_of(kMdnsMetaQueryName);
  return labels;
}

// The character-string as written: quoted when the value holds a blank.
std::string txt_string_form(std::string_view value) {
  if (value.find(' ') == std::string_view::npos) return std::string(value);
  std::string quoted = "\"";
  for (char c : value) {
    // Escaped so that a quote inside the value cannot end the quoted form early. A value without a
    // blank has already been returned unchanged.
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

// One TXT string of a received record: the address it carries, with its /p2p peer, if usable.
std::optional<std::pair<PeerId, Multiaddr>> read_txt_address(const Bytes& string) {
  std::string_view text = as_text(string);
  if (!text.empty() && text.front() == '"') {
    // A lone quote character would pass as both ends, and size() - 2 would then wrap around.
    if (text.size() < 2 || text.back() != '"') return std::nullopt;
    text = text.substr(1, text.size() - 2);
  }
  if (!text.starts_with(kDnsaddrPrefix)) return std::nullopt;
  text.remove_prefix(kDnsaddrPrefix.size());
  if (!is_utf8(as_bytes(text))) return std::nullopt;
  auto address = Multiaddr::parse(text);
  if (!address) return std::nullopt;
  // The last component must be the peer id and is taken off: "/ip4/…/tcp/4001/p2p/X" gives X and
  // "/ip4/…/tcp/4001".
  auto last = address->pop();
  if (!last) return std::nullopt;
  const auto* p2p = std::get_if<proto::P2p>(&*last);
  if (p2p == nullptr) return std::nullopt;
  return std::make_pair(p2p->peer, std::move(*address));
}

std::optional<MdnsPeer> peer_of_answer(const DnsMessage& message, const DnsRecord& answer) {
  if (answer.name != service_labels()) return std::nullopt;
  const auto* ptr = std::get_if<DnsRecord::Ptr>(&answer.data);
  if (ptr == nullptr) return std::nullopt;
  std::optional<MdnsPeer> peer;
  for (const auto& additional : message.additionals) {
    const auto* txt = std::get_if<DnsRecord::Txt>(&additional.data);
    if (txt == nullptr || !dns_names_equal_ignore_case(additional.name, ptr->target)) continue;
    for (const auto& string : txt->strings) {
      auto found = read_txt_address(string);
      if (!found) continue;
      // The first usable string fixes the peer, and strings with another id are skipped. The
      // lifetime is that of the PTR answer, not of the TXT record.
      if (!peer) peer = MdnsPeer{found->first, {}, answer.ttl};
      if (peer->id != found->first) continue;
      peer->addresses.push_back(std::move(found->second));
    }
  }
  return peer;
}

// The kinds of leading component that name a host, which mdns_extract_discovered can replace by
// the sender's IP.
bool translatable(const Protocol& first) {
  return std::holds_alternative<proto::Ip4>(first) || std::holds_alternative<proto::Ip6>(first) ||
         std::holds_alternative<proto::Dns>(first) || std::holds_alternative<proto::Dns4>(first) ||
         std::holds_alternative<proto::Dns6>(first);
}

}  // namespace

std::string_view mdns_response_error_name(MdnsResponseError error) {
  return error == MdnsResponseError::TxtRecordTooLong ? "TxtRecordTooLong" : "NonAsciiMultiaddr";
}

// Writes each label behind its length byte and ends with the root byte: "ab.c" becomes 02 'a' 'b'
// 01 'c' 00. The top two bits of a length byte are reserved for pointers, which leaves 63 as the
// longest label. A bad name counts as a program fault, so names taken from the network must not be
// passed in.
void mdns_append_qname(Bytes& out, std::string_view name) {
  for (const auto& label : labels_of(name)) {
    if (label.size() >= 64) program_fault("Service name has a label too long");
    if (label.empty()) program_fault("Service name contains zero length label");
    out.push_back(static_cast<std::uint8_t>(label.size()));
    append(out, as_bytes(label));
  }
  out.push_back(0);
}

std::uint32_t mdns_ttl_secs(Duration ttl) {
  using namespace std::chrono;
  if (ttl <= Duration::zero()) return 0;
  auto whole = duration_cast<seconds>(ttl);
  std::uint64_t secs = static_cast<std::uint64_t>(whole.count());
  // Rounds up, so 1.2 s is announced as 2 and a positive lifetime below one second does not become
  // 0.
  if (ttl - whole > Duration::zero()) ++secs;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(secs, std::numeric_limits<std::uint32_t>::max()));
}

std::string mdns_random_label(std::size_t length) {
  std::string label;
  label.reserve(length);
  while (label.size() < length) {
    // The top 6 bits give 0 to 63. The alphabet has 62 characters, so 62 and 63 are drawn again,
    // which keeps all characters equally likely.
    std::uint32_t index = randombytes_random() >> 26;
    if (index < kAlphabet.size()) label += kAlphabet[index];
  }
  return label;
}

Bytes mdns_peer_name() {
  // Gives 32 to 63 characters, so the name fits in one label. The two extra bytes reserved below
  // are the length byte and the root byte.
  std::size_t length = 32 + randombytes_uniform(32);
  Bytes name;
  name.reserve(length + 2);
  mdns_append_qname(name, mdns_random_label(length));
  return name;
}

Bytes mdns_encode_query(std::uint16_t query_id) {
  Bytes out;
  out.reserve(35);
  put_header(out, query_id, 0, 1, 0, 0);
  mdns_append_qname(out, kMdnsServiceName);
  append_be16(out, kDnsTypePtr);
  append_be16(out, kClassIn);
  return out;
}

Bytes mdns_build_query() { return mdns_encode_query(static_cast<std::uint16_t>(randombytes_random())); }

tl::expected<void, MdnsResponseError> mdns_append_txt_record(Bytes& out, ByteView peer_name, std::uint32_t ttl,
                                                             std::string_view value) {
  // All checks come before the first append, so out is unchanged on failure. The length is checked
  // again after quoting: a 254-byte value with a blank grows to at least 256 bytes and is refused.
  if (value.size() > 255) return tl::unexpected(MdnsResponseError::TxtRecordTooLong);
  for (char c : value) {
    if (static_cast<std::uint8_t>(c) >= 0x80) return tl::unexpected(MdnsResponseError::NonAsciiMultiaddr);
  }
  std::string string = txt_string_form(value);
  // A quoted form that no longer fits one character-string cannot be written either.
  if (string.size() > 255) return tl::unexpected(MdnsResponseError::TxtRecordTooLong);
  append(out, peer_name);
  append_be16(out, kDnsTypeTxt);
  append_be16(out, kClassInFlush);
  append_be32(out, ttl);
  append_be16(out, static_cast<std::uint16_t>(1 + string.size()));
  out.push_back(static_cast<std::uint8_t>(string.size()));
  append(out, as_bytes(string));
  return {};
}

Bytes mdns_build_service_packet(std::uint16_t query_id, ByteView peer_name, const std::vector<Bytes>& records,
                                std::uint32_t ttl) {
  Bytes out;
  put_header(out, query_id, kFlagsResponse, 0, 1, static_cast<std::uint16_t>(records.size()));
  mdns_append_qname(out, kMdnsServiceName);
  append_be16(out, kDnsTypePtr);
  append_be16(out, kClassIn);
  append_be32(out, ttl);
  // peer_name is already in wire form, so its size is the record data length. The records must be
  // owned by this same name, or peer_of_answer on the receiving side will not connect them to the
  // answer.
  append_be16(out, static_cast<std::uint16_t>(peer_name.size()));
  append(out, peer_name);
  for (const auto& record : records) append(out, record);
  return out;
}

std::vector<Bytes> mdns_build_query_response(std::uint16_t query_id, const PeerId& local_peer,
                                             const std::vector<Multiaddr>& listen_addresses, Duration ttl) {
  std::uint32_t ttl_secs = mdns_ttl_secs(ttl);
  // One name serves the whole response, so the PTR in each packet leads to the TXT records beside
  // it.
  Bytes peer_name = mdns_peer_name();
  std::string peer_suffix = "/p2p/" + local_peer.to_base58();
  std::vector<Bytes> packets;
  std::vector<Bytes> records;
  std::size_t visited = 0;
  for (const auto& address : listen_addresses) {
    // Counts the addresses visited, not the records written, so excluded addresses use up the
    // allowance too.
    if (visited++ == kMdnsMaxAddressesPerResponse) break;
    std::string value = std::string(kDnsaddrPrefix) + address.to_string() + peer_suffix;
    Bytes record;
    if (auto written = mdns_append_txt_record(record, peer_name, ttl_secs, value); !written) {
      spdlog::warn("[libp2p_mdns] Excluding address from response: {} address={}",
                   mdns_response_error_name(written.error()), address);
      continue;
    }
    records.push_back(std::move(record));
    if (records.size() == kMdnsMaxRecordsPerPacket) {
      packets.push_back(mdns_build_service_packet(query_id, peer_name, records, ttl_secs));
      records.clear();
    }
  }
  // Adds the partly filled last packet. Without any usable address there is still one packet, a
  // PTR answer with no TXT records; when the last packet was filled exactly, nothing is added.
  if (!records.empty() || packets.empty()) {
    packets.push_back(mdns_build_service_packet(query_id, peer_name, records, ttl_secs));
  }
  return packets;
}

Bytes mdns_build_service_discovery_response(std::uint16_t query_id, Duration ttl) {
  Bytes out;
  out.reserve(71);
  put_header(out, query_id, kFlagsResponse, 0, 1, 0);
  mdns_append_qname(out, kMdnsMetaQueryName);
  append_be16(out, kDnsTypePtr);
  append_be16(out, kClassInFlush);
  append_be32(out, mdns_ttl_secs(ttl));
  Bytes service;
  mdns_append_qname(service, kMdnsServiceName);
  append_be16(out, static_cast<std::uint16_t>(service.size()));
  append(out, service);
  return out;
}

tl::expected<std::optional<MdnsPacket>, DnsDecodeError> mdns_parse_packet(ByteView datagram, const SocketAddr& from) {
  auto message = decode_dns_message(datagram);
  if (!message) return tl::unexpected(std::move(message.error()));
  // The absence of questions, not the flags, marks a response. One without usable peers is still
  // returned, with an empty peer list.
  if (message->questions.empty()) {
    MdnsResponse response{from, {}};
    for (const auto& answer : message->answers) {
      if (auto peer = peer_of_answer(*message, answer)) response.peers.push_back(std::move(*peer));
    }
    return MdnsPacket(std::move(response));
  }
  auto asks = [&](const DnsName& name) {
    return std::any_of(message->questions.begin(), message->questions.end(),
                       [&](const DnsQuestion& question) { return question.name == name; });
  };
  // The service question wins when a message asks for both names. A message with other questions
  // gives an empty optional, which is not an error.
  if (asks(service_labels())) return MdnsPacket(MdnsQuery{from, message->id});
  if (asks(meta_query_labels())) return MdnsPacket(MdnsServiceDiscovery{from, message->id});
  return std::optional<MdnsPacket>();
}

std::vector<DiscoveredEntry> mdns_extract_discovered(const MdnsResponse& response, Instant now,
                                                     const PeerId& local_peer) {
  Protocol observed_ip = std::visit([](const auto& ip) -> Protocol { return ip; }, response.from.ip);
  std::vector<DiscoveredEntry> entries;
  for (const auto& peer : response.peers) {
    // Multicast can deliver the node's own response back to it.
    if (peer.id == local_peer) continue;
    Instant expiration = now + std::chrono::seconds(peer.ttl);
    for (const auto& announced : peer.addresses) {
      if (announced.empty() || !translatable(*announced.begin())) continue;
      // Keeps the announced port but takes the host from the datagram's source: /ip4/A/tcp/4001
      // heard from B becomes /ip4/B/tcp/4001, to which the peer id is then added. An announced
      // wildcard host thus turns into a concrete address.
      auto translated = announced.replace(0, observed_ip);
      if (!translated) continue;
      auto with_peer = translated->with_p2p(peer.id);
      if (!with_peer) continue;
      entries.push_back(DiscoveredEntry{peer.id, std::move(*with_peer), expiration});
    }
  }
  return entries;
}

}  // namespace corvetail::p2p
