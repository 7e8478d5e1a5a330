#pragma once
// The LAN discovery datagram: UDP text lines, each ended by "\n" — "CRVT2-LAN/1", the sender's
// peer id, then one local-network listen address a line. No signature: anyone on the LAN can
// send one, from any source address and under any number of made-up peer ids, so what
// datagrams may start is bounded where they are read: only LAN addresses, at most 16 a
// datagram, one dial request per peer and one per source address every 30 s, and at most 64
// addresses dialled a minute from all datagrams together.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "p2p/core/timer.hpp"
#include "p2p/identity/peer_id.hpp"
#include "p2p/multiformats/multiaddr.hpp"
#include "p2p/util/bytes.hpp"

namespace corvetail::app::lan_broadcast {

inline constexpr std::string_view kLanMagic = "CRVT2-LAN/1";
inline constexpr std::uint16_t kLanPort = 47320;
inline constexpr std::size_t kLanAddressesDialled = 16;
inline constexpr p2p::Duration kLanDialPause = std::chrono::seconds(30);
inline constexpr std::size_t kLanAddressesPerMinute = 64;
inline constexpr p2p::Duration kLanAddressWindow = std::chrono::minutes(1);

/// The datagram of the node's own listen addresses that lie on a local network, in order; none
/// when no address does.
std::optional<std::string> build_lan_datagram(std::string_view own_text, std::span<const std::string> listen_addresses);

/// The sender and its LAN addresses (at most 16, in datagram order); none for a datagram that
/// is not UTF-8, lacks the magic or a valid peer id, is the node's own, or lists no LAN address.
std::optional<std::pair<p2p::PeerId, std::vector<p2p::Multiaddr>>> parse_lan_datagram(ByteView payload,
                                                                                       std::string_view own_text);

/// What the datagrams heard may make the node dial: one request per peer and one per source
/// address (IPv4, host order) every 30 s, and at most 64 addresses a minute in all. Only
/// admitted requests are remembered, so the tables stay as small as the budget.
class LanDialPace {
 public:
  /// The addresses of the request that may be dialled now (a prefix: as many as the minute's
  /// budget leaves); none when the peer or the source was heard from less than 30 s ago.
  /// A peer the node is `connected` to is refused and leaves no trace: its dial would do
  /// nothing, and a pause taken for it would hold back the dial once its connections end.
  std::vector<p2p::Multiaddr> admit(const p2p::PeerId& peer, std::uint32_t source,
                                    std::vector<p2p::Multiaddr> addresses, p2p::Instant now, bool connected);

 private:
  std::map<p2p::PeerId, p2p::Instant> peers_;
  std::map<std::uint32_t, p2p::Instant> sources_;
  std::deque<p2p::Instant> dialled_;  // one entry per address dialled in the last minute
};

}  // namespace corvetail::app::lan_broadcast
