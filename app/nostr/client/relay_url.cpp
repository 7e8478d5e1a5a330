#include "app/nostr/client/relay_url.hpp"

#include <algorithm>
#include <charconv>

namespace corvetail::app::nostr {
namespace {

bool has_blank_or_control(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f; });
}

Result<std::uint16_t> port_of(std::string_view text) {
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535) {
    return fail("relay URL: bad port");
  }
  return static_cast<std::uint16_t>(value);
}

}  // namespace

Result<RelayUrl> parse_relay_url(std::string_view text) {
  if (has_blank_or_control(text)) return fail("relay URL: blanks or control characters");
  RelayUrl url;
  std::string_view rest;
  if (text.starts_with("wss://")) {
    url.tls = true;
    rest = text.substr(6);
  } else if (text.starts_with("ws://")) {
    rest = text.substr(5);
  } else {
    return fail("relay URL: the scheme is not ws or wss");
  }
  const auto slash = rest.find('/');
  url.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  auto authority = rest.substr(0, slash);
  std::string_view port_text;
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return fail("relay URL: unclosed IPv6 address");
    url.host = std::string(authority.substr(1, close - 1));
    const auto after = authority.substr(close + 1);
    if (!after.empty() && !after.starts_with(':')) return fail("relay URL: text after the IPv6 address");
    if (!after.empty()) port_text = after.substr(1);
  } else {
    const auto colon = authority.find(':');
    url.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) port_text = authority.substr(colon + 1);
  }
  if (url.host.empty() || url.host.find('@') != std::string::npos) return fail("relay URL: no host");
  if (port_text.empty()) {
    if (authority.ends_with(':')) return fail("relay URL: bad port");
    url.port = url.tls ? 443 : 80;
  } else {
    auto port = port_of(port_text);
    if (!port) return tl::unexpected(port.error());
    url.port = *port;
  }
  return url;
}

std::string normalised_relay_url(std::string_view text) {
  while (text.ends_with('/')) text.remove_suffix(1);
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  return out;
}

}  // namespace corvetail::app::nostr
