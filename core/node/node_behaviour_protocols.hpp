#pragma once
// The node's request-response protocols: for each request-response member its protocol
// names in offer order, the directions it serves, how long an outbound request may wait for
// its response and how many streams of it one connection may run at once.
#include <chrono>
#include <cstddef>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "core/node/node_behaviour_member.hpp"
#include "p2p/protocols/request_response/behaviour.hpp"

namespace corvetail::core {

using p2p::request_response::ProtocolSupport;

struct RequestResponseSettings {
  NodeMember member;
  std::vector<std::string_view> protocols;
  ProtocolSupport support;
  std::chrono::seconds request_timeout;
  std::size_t max_concurrent_streams;
};

/// The thirteen request-response members, in member order.
std::span<const RequestResponseSettings> node_request_response_table();

/// The row of a request-response member.
const RequestResponseSettings& request_response_settings(NodeMember member);

/// The row's protocol names with their support, in offer order.
std::vector<std::pair<p2p::StreamProtocol, ProtocolSupport>> request_response_protocols(
    const RequestResponseSettings& settings);
p2p::request_response::RequestResponseConfig request_response_config(const RequestResponseSettings& settings);

}  // namespace corvetail::core
