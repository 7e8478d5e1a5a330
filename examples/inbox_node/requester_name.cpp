#include "examples/inbox_node/requester_name.hpp"

#include <asio/ip/address.hpp>

#include <optional>

namespace corvetail::examples::inbox_node {

namespace {

constexpr std::string_view kCircuit = "/p2p-circuit";

/// The IP an address text begins with, if it begins with one.
std::optional<std::string> leading_ip(std::string_view text) {
  for (std::string_view prefix : {"/ip4/", "/ip6/"}) {
    if (!text.starts_with(prefix)) continue;
    const auto end = text.find('/', prefix.size());
    return std::string(text.substr(prefix.size(), end == std::string_view::npos ? end : end - prefix.size()));
  }
  return std::nullopt;
}

/// The requester of a connection whose address, as its side names it, is `text`.
std::optional<std::string> requester_at(std::string_view text) {
  if (const auto circuit = text.find(kCircuit); circuit != std::string_view::npos) {
    const auto relay = text.substr(0, circuit);
    if (auto ip = leading_ip(relay)) return requester_name(*ip);
    return relay.empty() ? std::nullopt : std::optional<std::string>("relay " + std::string(relay));
  }
  if (auto ip = leading_ip(text)) return requester_name(*ip);
  return std::nullopt;
}

}  // namespace

std::string requester_name(std::string_view ip) {
  asio::error_code error;
  const auto address = asio::ip::make_address(std::string(ip), error);
  if (error) return std::string(ip);
  if (address.is_v4()) return address.to_string();
  const auto v6 = address.to_v6();
  if (v6.is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, v6).to_string();
  auto bytes = v6.to_bytes();
  std::fill(bytes.begin() + 8, bytes.end(), 0);
  return asio::ip::address_v6(bytes).to_string() + "/64";
}

std::optional<std::string> connection_requester(const p2p::ConnectedPoint& endpoint) {
  if (const auto* dialed = endpoint.dialer()) return requester_at(dialed->address.to_string());
  // An accepted connection through a relay names the relay on its local side; its remote side
  // is no more than the peer's id.
  const auto& accepted = *endpoint.listener();
  const std::string local = accepted.local_addr.to_string();
  if (local.find(kCircuit) != std::string::npos) return requester_at(local);
  return requester_at(accepted.send_back_addr.to_string());
}

}  // namespace corvetail::examples::inbox_node
