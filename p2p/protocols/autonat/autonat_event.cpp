#include "p2p/protocols/autonat/autonat_event.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "p2p/identity/peer_id_format.hpp"
#include "p2p/multiformats/multiaddr_format.hpp"
#include "p2p/util/overloaded.hpp"

namespace corvetail::p2p::autonat {
namespace {

std::string addresses_text(const std::vector<Multiaddr>& addresses) {
  return fmt::format("[{}]", fmt::join(addresses, ", "));
}

// Both sides' requests read alike.
std::string request_text(ProbeId probe_id, const PeerId& peer, const std::vector<Multiaddr>& addresses) {
  return fmt::format("Request {{ probe_id: {}, peer: {}, addresses: {} }}", probe_id.value, peer,
                     addresses_text(addresses));
}

}  // namespace

std::string OutboundProbeError::debug() const {
  return std::visit(Overloaded{
                        [](const OutboundRequest& e) { return "OutboundRequest(" + e.failure.debug() + ")"; },
                        [](const NoServer&) { return std::string("NoServer"); },
                        [](const NoAddresses&) { return std::string("NoAddresses"); },
                        [](const Response& e) {
                          return "Response(" + std::string(probe_response_error_name(e.error)) + ")";
                        },
                        [](const UnrelatedAddress& e) { return "UnrelatedAddress(" + e.address.to_string() + ")"; },
                        [](const VerifierNotExternal&) { return std::string("VerifierNotExternal"); },
                    },
                    value);
}

std::string OutboundProbeEvent::debug() const {
  return std::visit(
      Overloaded{
          [](const Request& e) { return request_text(e.probe_id, e.peer, e.addresses); },
          [](const Response& e) {
            return fmt::format("Response {{ probe_id: {}, peer: {}, address: {}, addresses: {} }}", e.probe_id.value,
                               e.peer, e.address, addresses_text(e.addresses));
          },
          [](const Error& e) {
            return fmt::format("Error {{ probe_id: {}, peer: {}, error: {}, addresses: {}, status_text: {} }}",
                               e.probe_id.value, e.peer ? e.peer->to_base58() : std::string("None"), e.error.debug(),
                               addresses_text(e.addresses), e.status_text.value_or("None"));
          },
      },
      value);
}

std::string InboundProbeEvent::debug() const {
  return std::visit(
      Overloaded{
          [](const Request& e) { return request_text(e.probe_id, e.peer, e.addresses); },
          [](const Response& e) {
            return fmt::format("Response {{ probe_id: {}, peer: {}, address: {} }}", e.probe_id.value, e.peer,
                               e.address);
          },
          [](const Error& e) {
            return fmt::format("Error {{ probe_id: {}, peer: {}, error: {} }}", e.probe_id.value, e.peer,
                               e.error.debug());
          },
      },
      value);
}

std::string Event::debug() const {
  return std::visit(Overloaded{
                        [](const InboundProbeEvent& e) { return "InboundProbe(" + e.debug() + ")"; },
                        [](const OutboundProbeEvent& e) { return "OutboundProbe(" + e.debug() + ")"; },
                        [](const StatusChanged& e) {
                          return "StatusChanged { old: " + e.old_status.debug() + ", new: " + e.new_status.debug() +
                                 " }";
                        },
                    },
                    value);
}

}  // namespace corvetail::p2p::autonat
