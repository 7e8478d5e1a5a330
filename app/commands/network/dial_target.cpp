#include "app/commands/network/dial_target.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <memory>

#include "p2p/util/utf8.hpp"

namespace corvetail::app {
namespace {

std::string_view without_prefix_repeats(std::string_view text, std::string_view prefix) {
  while (text.starts_with(prefix)) text.remove_prefix(prefix.size());
  return text;
}

bool is_dotted_ipv4(const std::string& host) {
  in_addr parsed{};
  return inet_pton(AF_INET, host.c_str(), &parsed) == 1;
}

}  // namespace

tl::expected<std::vector<std::string>, std::string> resolve_with_system(const std::string& host, const std::string& port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (const int error = getaddrinfo(host.c_str(), port.c_str(), &hints, &found); error != 0) {
    return tl::unexpected(std::string(gai_strerror(error)));
  }
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> results(found, freeaddrinfo);
  std::vector<std::string> addresses;
  for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    char text[INET6_ADDRSTRLEN] = {};
    const void* raw = entry->ai_family == AF_INET
                          ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr)
                          : static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(entry->ai_addr)->sin6_addr);
    if ((entry->ai_family == AF_INET || entry->ai_family == AF_INET6) &&
        inet_ntop(entry->ai_family, raw, text, sizeof text) != nullptr) {
      addresses.emplace_back(text);
    }
  }
  return addresses;
}

tl::expected<DialTarget, std::string> dial_target(std::string_view typed, const ResolveHost& resolve) {
  std::string_view text = trim_white_space(typed);
  text = without_prefix_repeats(text, "http://");
  text = without_prefix_repeats(text, "https://");
  while (text.ends_with('/')) text.remove_suffix(1);
  const std::string source(text);

  if (text.starts_with('/')) {
    auto address = p2p::Multiaddr::parse(text);
    if (!address) return tl::unexpected("Multiaddr invalido: " + address.error().to_string());
    auto remembered = address->to_string();
    return DialTarget{std::move(*address), std::move(remembered), source};
  }

  const auto colon = text.find(':');
  const std::string host(text.substr(0, colon));
  std::string port(kDefaultNodePort);
  if (colon != std::string_view::npos) {
    const auto rest = text.substr(colon + 1);
    port = std::string(rest.substr(0, rest.find(':')));
  }
  std::string ip = host;
  if (!is_dotted_ipv4(host)) {
    auto resolved = resolve(host, port);
    if (!resolved) return tl::unexpected("No se pudo resolver '" + host + "': " + resolved.error());
    const auto first_ipv4 = std::find_if(resolved->begin(), resolved->end(), is_dotted_ipv4);
    if (first_ipv4 == resolved->end()) return tl::unexpected("No se encontro IPv4 para '" + host + "'");
    ip = *first_ipv4;
  }
  auto address = p2p::Multiaddr::parse("/ip4/" + ip + "/tcp/" + port);
  if (!address) return tl::unexpected("Direccion invalida: " + address.error().to_string());
  return DialTarget{std::move(*address), host + ":" + port, source};
}

}  // namespace corvetail::app
