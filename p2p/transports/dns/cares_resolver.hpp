#pragma once
// The DNS resolver behind the DNS transport, on c-ares, its sockets and time-outs driven by an
// Asio io_context (which must outlive the resolver and every lookup future).
//
//   auto resolver = system_resolver(io);                          // /etc/resolv.conf, hosts file
//   if (!resolver) resolver = explicit_resolver(io, public_resolver_config());
// Copies of the returned handle share one c-ares channel; any number of lookups may run at once.
#include <memory>
#include <vector>

#include "p2p/core/io_error.hpp"
#include "p2p/transports/dns/lookup.hpp"

namespace asio {
class io_context;
}

namespace corvetail::p2p {

/// Name servers asked in order; with this form nothing of the system configuration is read
/// (no search domains, no hosts file).
struct ResolverConfig {
  std::vector<SocketAddr> name_servers;
};

/// The fallback when the system configuration is unusable: Cloudflare's public service,
/// two IPv4 and two IPv6 servers on port 53.
ResolverConfig public_resolver_config();

/// Name servers, search domains and options as the system has them; fails when the system
/// configuration cannot be read.
IoResult<std::shared_ptr<DnsLookupService>> system_resolver(asio::io_context& io);

/// Only the given name servers.
std::shared_ptr<DnsLookupService> explicit_resolver(asio::io_context& io, const ResolverConfig& config);

}  // namespace corvetail::p2p
