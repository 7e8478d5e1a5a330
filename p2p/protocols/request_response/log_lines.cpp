#include "p2p/protocols/request_response/log_lines.hpp"

#include <spdlog/spdlog.h>

namespace corvetail::p2p::request_response::log_lines {

void dropped_at_capacity() { spdlog::warn("Dropping inbound stream because we are at capacity"); }

void behaviour_polled() { spdlog::trace("[request_response] NetworkBehaviour::poll"); }

void request_after_close(std::uint64_t connection, std::uint64_t request) {
  spdlog::debug("[request_response] Connection ({}) closed after `Event::Request` ({}) has been emitted.", connection,
                request);
}

void unknown_inbound_timeout(std::uint64_t request) {
  spdlog::debug("[request_response] Inbound request timeout for an unknown request_id ({})", request);
}

void unknown_inbound_failure(std::uint64_t request, std::string_view error) {
  spdlog::debug("[request_response] Inbound failure is reported for an unknown request_id ({}): {}", request, error);
}

}  // namespace corvetail::p2p::request_response::log_lines
