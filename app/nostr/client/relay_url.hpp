#pragma once
// Relay addresses: "ws://" or "wss://", a host (a name, an IPv4 address or an IPv6 one in
// brackets), an optional port and an optional path.
#include <cstdint>
#include <string>
#include <string_view>

#include "p2p/util/result.hpp"

namespace corvetail::app::nostr {

struct RelayUrl {
  bool tls = false;
  std::string host;  // without brackets
  std::uint16_t port = 0;
  std::string path;  // "/" when the URL names none
};

/// Fails for another scheme, an empty host, a port that is not a number from 1 to 65535, or
/// blanks and control characters anywhere.
Result<RelayUrl> parse_relay_url(std::string_view text);

/// The form two URLs are compared in: every trailing "/" removed, ASCII letters lower-cased.
std::string normalised_relay_url(std::string_view text);

}  // namespace corvetail::app::nostr
