#pragma once
// The short TCP conversations with which the node looks at another node from outside: which
// ports of a range accept a connection (many attempts at a time, a bounded number open at
// once), and one request answered by one read. All of it blocks the calling thread on
// non-blocking sockets under poll(), so every limit holds whatever the system's own are;
// callers run it on the blocking-work pool. Every wait also watches a stop signal: once it is
// raised, nothing more is sent and the call returns at once.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>

namespace corvetail::app {
class StopSignal;
}  // namespace corvetail::app

namespace corvetail::app::net_discovery {

/// Connection attempts open at once in one scan.
inline constexpr std::size_t kConnectAttemptsAtOnce = 64;

/// One resolved address of a host, with no port yet.
struct HostAddress {
  sockaddr_storage address{};
  socklen_t length = 0;
};

/// The first address of the host in the resolver's order (IPv4 only when asked); none when the
/// lookup fails.
std::optional<HostAddress> resolve_host(const std::string& host, bool ipv4_only);
/// Dotted-decimal text of an IPv4 address.
std::string ipv4_text(const HostAddress& address);

/// The ports that accepted a connection within `limit` each (closed again at once), ascending;
/// at most `at_once` attempts are open at a time. Once `stop` is raised, those found so far.
std::vector<std::uint16_t> open_ports(const HostAddress& host, std::span<const std::uint16_t> ports,
                                      std::chrono::milliseconds limit, const StopSignal& stop,
                                      std::size_t at_once = kConnectAttemptsAtOnce);

/// Connects, sends `request` and reads once into at most `read_max` bytes, all within `total`
/// (the read also within `read_limit` of the end of the send); the bytes read, none on any
/// failure, at the end of the stream before the first byte, or once `stop` is raised.
std::optional<std::string> one_exchange(const HostAddress& host, std::uint16_t port, std::string_view request,
                                        std::size_t read_max, std::chrono::milliseconds total,
                                        std::chrono::milliseconds read_limit, const StopSignal& stop);

}  // namespace corvetail::app::net_discovery
