#pragma once
// The LAN discovery datagram: UDP text lines, each ended by "\n" — "CRVT2-LAN/1", the sender's
// peer id, then one local-network listen address a line. No signature: anyone on the LAN can
// send one, so what a datagram may start is bounded where it is read (only LAN addresses, at
// most 16, and one dial request per peer every 30 s).
#include <cstddef>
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

/// The datagram of the node's own listen addresses that lie on a local network, in order; none
/// when no address does.
std::optional<std::string> build_lan_datagram(std::string_view own_text, std::span<const std::string> listen_addresses);

/// The sender and its LAN addresses (at most 16, in datagram order); none for a datagram that
/// is not UTF-8, lacks the magic or a valid peer id, is the node's own, or lists no LAN address.
std::optional<std::pair<p2p::PeerId, std::vector<p2p::Multiaddr>>> parse_lan_datagram(ByteView payload,
                                                                                       std::string_view own_text);

/// One dial request per peer every 30 s; entries older than that are forgotten.
class LanDialPace {
 public:
  bool allow(const p2p::PeerId& peer, p2p::Instant now);

 private:
  std::map<p2p::PeerId, p2p::Instant> last_;
};

}  // namespace corvetail::app::lan_broadcast
