#include "p2p/protocols/request_response/failures.hpp"

#include <array>
#include <string_view>

namespace corvetail::p2p::request_response {
namespace {

std::string with_error(std::string_view name, const std::optional<IoError>& error) {
  std::string text(name);
  if (error) text += "(" + error->debug() + ")";
  return text;
}

}  // namespace

std::string OutboundFailure::display() const {
  switch (kind) {
    case Kind::DialFailure: return "Failed to dial the requested peer";
    case Kind::Timeout: return "Timeout while waiting for a response";
    case Kind::ConnectionClosed: return "Connection was closed before a response was received";
    case Kind::UnsupportedProtocols: return "The remote supports none of the requested protocols";
    case Kind::Io: return "IO error on outbound stream: " + (error ? error->to_string() : std::string());
  }
  return {};
}

std::string OutboundFailure::debug() const {
  static constexpr std::array<std::string_view, 5> kNames{"DialFailure", "Timeout", "ConnectionClosed",
                                                          "UnsupportedProtocols", "Io"};
  return with_error(kNames.at(static_cast<std::size_t>(kind)), error);
}

std::string InboundFailure::display() const {
  switch (kind) {
    case Kind::Timeout: return "Timeout while receiving request or sending response";
    case Kind::ConnectionClosed: return "Connection was closed before a response could be sent";
    case Kind::UnsupportedProtocols: return "The local peer supports none of the protocols requested by the remote";
    case Kind::ResponseOmission: return "The response channel was dropped without sending a response to the remote";
    case Kind::Io: return "IO error on inbound stream: " + (error ? error->to_string() : std::string());
  }
  return {};
}

std::string InboundFailure::debug() const {
  static constexpr std::array<std::string_view, 5> kNames{"Timeout", "ConnectionClosed", "UnsupportedProtocols",
                                                          "ResponseOmission", "Io"};
  return with_error(kNames.at(static_cast<std::size_t>(kind)), error);
}

}  // namespace corvetail::p2p::request_response
