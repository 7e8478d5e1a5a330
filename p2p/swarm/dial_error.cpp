#include "p2p/swarm/dial_error.hpp"
#include "p2p/util/overloaded.hpp"

namespace corvetail::p2p {
namespace {

std::string dial_errors_debug(const DialErrors& errors) {
  std::string text = "[";
  for (std::size_t i = 0; i < errors.size(); ++i) {
    if (i != 0) text += ", ";
    text += "(" + errors[i].first.to_string() + ", " + errors[i].second.debug() + ")";
  }
  return text + "]";
}

std::string condition_sentence(PeerCondition condition) {
  switch (condition) {
    case PeerCondition::Disconnected:
      return "Dial error: dial condition was configured to only happen when disconnected "
             "(`PeerCondition::Disconnected`), but node is already connected, thus cancelling new dial.";
    case PeerCondition::NotDialing:
      return "Dial error: dial condition was configured to only happen if there is currently no ongoing dialing "
             "attempt (`PeerCondition::NotDialing`), but a dial is in progress, thus cancelling new dial.";
    case PeerCondition::DisconnectedAndNotDialing:
      return "Dial error: dial condition was configured to only happen when both disconnected "
             "(`PeerCondition::Disconnected`) and there is currently no ongoing dialing attempt "
             "(`PeerCondition::NotDialing`), but node is already connected or dial is in progress, thus cancelling "
             "new dial.";
    case PeerCondition::Always: break;  // never refuses, so never made
  }
  return {};
}

}  // namespace

std::string connection_denied_debug(const ConnectionDenied& denied) {
  return "ConnectionDenied { inner: " + denied.inner.message + " }";
}

DialError DialError::from_pending(PendingOutboundFailure failure) {
  return std::visit(
      Overloaded{
          [](PendingOutboundFailure::Transport& f) -> DialError { return Transport{std::move(f.error)}; },
          [](PendingOutboundFailure::Aborted&) -> DialError { return Aborted{}; },
          [](PendingOutboundFailure::WrongPeerId& f) -> DialError {
            return WrongPeerId{std::move(f.obtained), std::move(f.endpoint)};
          },
          [](PendingOutboundFailure::LocalPeerId& f) -> DialError { return LocalPeerId{std::move(f.endpoint)}; },
      },
      failure.value);
}

std::string DialError::display() const {
  return std::visit(
      Overloaded{
          [](const LocalPeerId& e) { return "Dial error: tried to dial local peer id at " + e.endpoint.debug() + "."; },
          [](const NoAddresses&) -> std::string { return "Dial error: no addresses for peer."; },
          [](const DialPeerConditionFalse& e) { return condition_sentence(e.condition); },
          [](const Aborted&) -> std::string { return "Dial error: Pending connection attempt has been aborted."; },
          [](const WrongPeerId& e) {
            return "Dial error: Unexpected peer ID " + e.obtained.to_base58() + " at " + e.endpoint.debug() + ".";
          },
          [](const Denied&) -> std::string { return "Dial error"; },
          [](const Transport& e) {
            std::string text = "Failed to negotiate transport protocol(s): [";
            for (const auto& [address, error] : e.errors) {
              text += "(" + address.to_string() + error_chain_text(error) + ")";
            }
            return text + "]";
          },
      },
      value_);
}

std::string DialError::debug() const {
  return std::visit(
      Overloaded{
          [](const LocalPeerId& e) { return "LocalPeerId { endpoint: " + e.endpoint.debug() + " }"; },
          [](const NoAddresses&) -> std::string { return "NoAddresses"; },
          [](const DialPeerConditionFalse& e) {
            return "DialPeerConditionFalse(" + std::string(peer_condition_name(e.condition)) + ")";
          },
          [](const Aborted&) -> std::string { return "Aborted"; },
          [](const WrongPeerId& e) {
            return "WrongPeerId { obtained: " + e.obtained.debug() + ", endpoint: " + e.endpoint.debug() + " }";
          },
          [](const Denied& e) { return "Denied { cause: " + connection_denied_debug(e.cause) + " }"; },
          [](const Transport& e) { return "Transport(" + dial_errors_debug(e.errors) + ")"; },
      },
      value_);
}

ListenError ListenError::from_pending(PendingInboundFailure failure) {
  return std::visit(
      Overloaded{
          [](PendingInboundFailure::Transport& f) -> ListenError { return Transport{std::move(f.error)}; },
          [](PendingInboundFailure::Aborted&) -> ListenError { return Aborted{}; },
          [](PendingInboundFailure::WrongPeerId& f) -> ListenError {
            return WrongPeerId{std::move(f.obtained), std::move(f.endpoint)};
          },
          [](PendingInboundFailure::LocalPeerId& f) -> ListenError { return LocalPeerId{std::move(f.endpoint)}; },
      },
      failure.value);
}

std::string ListenError::display() const {
  return std::visit(
      Overloaded{
          [](const Aborted&) -> std::string { return "Listen error: Pending connection attempt has been aborted."; },
          [](const WrongPeerId& e) {
            return "Listen error: Unexpected peer ID " + e.obtained.to_base58() + " at " + e.endpoint.debug() + ".";
          },
          [](const LocalPeerId& e) { return "Listen error: Local peer ID at " + e.endpoint.debug() + "."; },
          [](const Denied& e) { return "Listen error: Denied: " + e.cause.to_string(); },
          [](const Transport&) -> std::string { return "Listen error: Failed to negotiate transport protocol(s)"; },
      },
      value_);
}

std::string ListenError::debug() const {
  return std::visit(
      Overloaded{
          [](const Aborted&) -> std::string { return "Aborted"; },
          [](const WrongPeerId& e) {
            return "WrongPeerId { obtained: " + e.obtained.debug() + ", endpoint: " + e.endpoint.debug() + " }";
          },
          [](const LocalPeerId& e) { return "LocalPeerId { endpoint: " + e.endpoint.debug() + " }"; },
          [](const Denied& e) { return "Denied { cause: " + connection_denied_debug(e.cause) + " }"; },
          [](const Transport& e) { return "Transport(" + e.error.debug() + ")"; },
      },
      value_);
}

}  // namespace corvetail::p2p
