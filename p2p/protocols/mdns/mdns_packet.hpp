#pragma once
// The packets of local discovery (multicast DNS under the service "_crvt3._udp.local"):
// the periodic query, the response that announces this node's listen addresses in TXT
// records ("dnsaddr=<address>/p2p/<peer>"), the answer to the DNS-SD enumeration query, and
// the reading of received datagrams. No state, no I/O.
//
//   send(mdns_build_query());
//   auto packet = mdns_parse_packet(datagram, source);      // error, nothing, or a packet
//   if (auto* response = std::get_if<MdnsResponse>(&**packet))
//     for (auto& entry : mdns_extract_discovered(*response, now, local_peer)) ...
#include <chrono>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "p2p/core/timer.hpp"
#include "p2p/protocols/mdns/dns_message.hpp"
#include "p2p/transports/tcp/socket_address.hpp"

namespace corvetail::p2p {

inline constexpr std::string_view kMdnsServiceName = "_crvt3._udp.local";
inline constexpr std::string_view kMdnsMetaQueryName = "_services._dns-sd._udp.local";
/// TXT records per query-response packet.
inline constexpr std::size_t kMdnsMaxRecordsPerPacket = 29;
/// Listen addresses looked at for one query response.
inline constexpr std::size_t kMdnsMaxAddressesPerResponse = 65535;

/// A peer announced by a response: its addresses without their final /p2p component.
struct MdnsPeer {
  PeerId id;
  std::vector<Multiaddr> addresses;
  std::uint32_t ttl = 0;
};

struct MdnsQuery {
  SocketAddr from;
  std::uint16_t query_id = 0;
};
struct MdnsResponse {
  SocketAddr from;
  std::vector<MdnsPeer> peers;
};
struct MdnsServiceDiscovery {
  SocketAddr from;
  std::uint16_t query_id = 0;
};
using MdnsPacket = std::variant<MdnsQuery, MdnsResponse, MdnsServiceDiscovery>;

/// A peer address heard on the link, ending in /p2p/<peer>, and when it lapses.
struct DiscoveredEntry {
  PeerId peer;
  Multiaddr address;
  Instant expiration;
};

/// Why a listen address is left out of a response.
enum class MdnsResponseError : std::uint8_t { TxtRecordTooLong, NonAsciiMultiaddr };
std::string_view mdns_response_error_name(MdnsResponseError error);

/// A query with a fresh random id.
Bytes mdns_build_query();
/// The query with the given id (35 bytes).
Bytes mdns_encode_query(std::uint16_t query_id);

/// One or more packets announcing the addresses (at most 29 TXT records each) under one fresh
/// peer name; never empty. Addresses that cannot be written are left out with a warning.
std::vector<Bytes> mdns_build_query_response(std::uint16_t query_id, const PeerId& local_peer,
                                             const std::vector<Multiaddr>& listen_addresses, Duration ttl);
/// The answer to "_services._dns-sd._udp.local" (71 bytes).
Bytes mdns_build_service_discovery_response(std::uint16_t query_id, Duration ttl);

/// Nothing when the datagram is a DNS message of no interest.
tl::expected<std::optional<MdnsPacket>, DnsDecodeError> mdns_parse_packet(ByteView datagram, const SocketAddr& from);

/// The entries of a response, with the sender's IP in place of each announced IP or name;
/// the local peer's own announcements are left out.
std::vector<DiscoveredEntry> mdns_extract_discovered(const MdnsResponse& response, Instant now,
                                                     const PeerId& local_peer);

// The pieces the builders are made of.

/// Appends the dotted name as DNS labels; only fixed names and peer names ever come here.
void mdns_append_qname(Bytes& out, std::string_view name);
/// Whole seconds, rounded up, capped at 2^32 - 1.
std::uint32_t mdns_ttl_secs(Duration ttl);
/// `length` characters from A-Z, a-z, 0-9.
std::string mdns_random_label(std::size_t length);
/// One label of 32 to 63 random characters, encoded.
Bytes mdns_peer_name();
/// Appends a TXT record owned by `peer_name`, or leaves `out` as it was and says why not.
tl::expected<void, MdnsResponseError> mdns_append_txt_record(Bytes& out, ByteView peer_name, std::uint32_t ttl,
                                                             std::string_view value);
/// One query-response packet: the PTR answer and the TXT records.
Bytes mdns_build_service_packet(std::uint16_t query_id, ByteView peer_name, const std::vector<Bytes>& records,
                                std::uint32_t ttl);

}  // namespace corvetail::p2p
