#include "p2p/core/or_transport.hpp"

#include <spdlog/spdlog.h>

#include "p2p/multiformats/multiaddr_format.hpp"

namespace corvetail::p2p::or_transport_log {

void attempt_listen(const std::string& transport, const Multiaddr& address) {
  spdlog::trace("Attempting to listen on address using {} address={}", transport, address);
}

void listen_refused(const std::string& transport, const Multiaddr& address) {
  spdlog::debug("Failed to listen on address using {} address={}", transport, address);
}

void attempt_dial(const std::string& transport, const Multiaddr& address) {
  spdlog::trace("Attempting to dial using {} address={}", transport, address);
}

void attempt_second_dial(const std::string& transport, const Multiaddr& address) {
  spdlog::trace("Attempting to dial {} address={}", transport, address);
}

void dial_refused(const std::string& transport, const Multiaddr& address) {
  spdlog::debug("Failed to dial using {} address={}", transport, address);
}

}  // namespace corvetail::p2p::or_transport_log
