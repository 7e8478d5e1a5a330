#include "p2p/transports/dns/transport.hpp"

#include <spdlog/spdlog.h>

#include "p2p/multiformats/multiaddr_format.hpp"

namespace corvetail::p2p::dns_detail::dns_log {

void lookups_exhausted(const Multiaddr& address) {
  spdlog::debug("[libp2p_dns] Too many DNS lookups, dropping unresolved address address={}", address);
}

void resolved(const Protocol& name, const Protocol& component) {
  spdlog::trace("[libp2p_dns] resolved protocol={} resolved={}", to_string(name), to_string(component));
}

void resolved(const Protocol& name, const Multiaddr& entry) {
  spdlog::trace("[libp2p_dns] resolved protocol={} resolved={}", to_string(name), entry);
}

void entries_exhausted(const Multiaddr& entry) {
  spdlog::debug("[libp2p_dns] Too many TXT records, dropping resolved resolved={}", entry);
}

void dialing(const Multiaddr& address) { spdlog::debug("[libp2p_dns] Dialing address address={}", address); }

void dial_error(std::string_view error) { spdlog::debug("[libp2p_dns] Dial error: {}.", error); }

void dialing_aborted(std::uint64_t attempts) {
  spdlog::debug("[libp2p_dns] Aborting dialing after {} attempts.", attempts);
}

}  // namespace corvetail::p2p::dns_detail::dns_log
