#pragma once
// The request-response behaviour's and handler's log lines, compiled once in log_lines.cpp
// rather than in every protocol's instantiation of the templates.
#include <cstdint>
#include <string_view>

namespace corvetail::p2p::request_response::log_lines {

void dropped_at_capacity();
void behaviour_polled();
void request_after_close(std::uint64_t connection, std::uint64_t request);
void unknown_inbound_timeout(std::uint64_t request);
void unknown_inbound_failure(std::uint64_t request, std::string_view error);

}  // namespace corvetail::p2p::request_response::log_lines
