/*
 * Writes the node's listen addresses as discovery text, reads such text back into a peer and its
 * addresses, and rations the dials it may cause. Building and parsing keep no state and share one
 * line order; only LanDialPace remembers anything, as times of admitted requests. A caller parses
 * first and hands the result to admit, which answers with what may be dialled at that moment.
 */
#include "app/lan_broadcast/lan_datagram.hpp"

#include <algorithm>

#include "app/node_lists/node_files.hpp"
#include "core/node/address_rules.hpp"
#include "p2p/util/utf8.hpp"

namespace corvetail::app::lan_broadcast {
namespace {

/// Lines split at "\n", a "\r" before it dropped; a last line without "\n" counts.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into `text`, which must outlive them. "a\n\nb\n" gives "a", "" and "b": empty
  // lines count, but the final "\n" starts no further line.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
  }
  return lines;
}

}  // namespace

std::optional<std::string> build_lan_datagram(std::string_view own_text, std::span<const std::string> listen_addresses) {
  std::string datagram = std::string(kLanMagic) + "\n" + std::string(own_text) + "\n";
  bool any = false;
  for (const auto& address : listen_addresses) {
    if (!is_lan_dialable(address)) continue;
    datagram += address + "\n";
    any = true;
  }
  return any ? std::optional(datagram) : std::nullopt;
}

std::optional<std::pair<p2p::PeerId, std::vector<p2p::Multiaddr>>> parse_lan_datagram(ByteView payload,
                                                                                       std::string_view own_text) {
  const std::string_view text(reinterpret_cast<const char*>(payload.data()), payload.size());
  if (!is_utf8(text)) return std::nullopt;
  const auto lines = lines_of(text);
  // The size is tested first, so that lines[0] and lines[1] exist.
  if (lines.size() < 2 || lines[0] != kLanMagic || lines[1] == own_text) return std::nullopt;
  auto peer = p2p::PeerId::from_str(lines[1]);
  if (!peer) return std::nullopt;
  std::vector<p2p::Multiaddr> addresses;
  // Only accepted addresses count towards the limit: with 5 unusable lines among 20, the other 15
  // are all taken.
  for (std::size_t i = 2; i < lines.size() && addresses.size() < kLanAddressesDialled; ++i) {
    // Only addresses on a local network: a datagram must not aim the node anywhere else.
    auto address = p2p::Multiaddr::parse(lines[i]);
    if (address && core::is_lan_target(*address)) addresses.push_back(std::move(*address));
  }
  if (addresses.empty()) return std::nullopt;
  return std::pair{*peer, std::move(addresses)};
}

std::vector<p2p::Multiaddr> LanDialPace::admit(const p2p::PeerId& peer, std::uint32_t source,
                                               std::vector<p2p::Multiaddr> addresses, p2p::Instant now,
                                               bool connected) {
  if (connected) return {};
  // Expired entries go before the lookup below, so being in a map means a pause still runs. At
  // exactly 30 s the entry is gone and the peer may be dialled again.
  std::erase_if(peers_, [&](const auto& entry) { return now - entry.second >= kLanDialPause; });
  std::erase_if(sources_, [&](const auto& entry) { return now - entry.second >= kLanDialPause; });
  while (!dialled_.empty() && now - dialled_.front() >= kLanAddressWindow) dialled_.pop_front();
  if (peers_.contains(peer) || sources_.contains(source)) return {};
  // A fresh peer id costs nothing, nor does a forged source address: the minute's budget is
  // what bounds a flood of either.
  addresses.resize(std::min(addresses.size(), kLanAddressesPerMinute - dialled_.size()));
  // With the budget spent, the request leaves no entry in either map and can be admitted once old
  // dials age out.
  if (addresses.empty()) return {};
  peers_.emplace(peer, now);
  sources_.emplace(source, now);
  // One entry per address: with 60 in the window, a request for 16 is cut to 4 and fills it to 64.
  // The queue thus never passes the budget, and the subtraction above cannot wrap round.
  dialled_.insert(dialled_.end(), addresses.size(), now);
  return addresses;
}

}  // namespace corvetail::app::lan_broadcast
