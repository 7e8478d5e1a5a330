#include "p2p/protocols/autonat/server_probes.hpp"

#include <spdlog/spdlog.h>

#include "p2p/identity/peer_id_format.hpp"
#include "p2p/multiformats/multiaddr_format.hpp"
#include "p2p/util/utf8.hpp"

namespace corvetail::p2p::autonat {
namespace {

constexpr std::size_t kMaxStatusText = 600;

// Cut at the last character boundary at or before the limit, marked with "...".
std::string bounded(std::string text) {
  if (text.size() <= kMaxStatusText) return text;
  return std::string(utf8_prefix(text, kMaxStatusText)) + "...";
}

std::string transport_text(const DialErrors& errors) {
  std::string text = "transport";
  for (const auto& [address, error] : errors) {
    std::string piece = " addr=" + address.to_string() + " err=" + error.to_string() + ";";
    if (text.size() + piece.size() > kMaxStatusText) {
      text += " ...";
      break;
    }
    text += piece;
  }
  return text;
}

DialBackReply reply_for(const DialError::Value& error) {
  using R = ProbeResponseError;
  return std::visit(
      [](const auto& e) -> DialBackReply {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, DialError::LocalPeerId>) {
          return {R::DialRefused, "not-attempted local peer id"};
        } else if constexpr (std::is_same_v<E, DialError::NoAddresses>) {
          return {R::DialRefused, "not-attempted no addresses"};
        } else if constexpr (std::is_same_v<E, DialError::DialPeerConditionFalse>) {
          return {R::DialRefused, "not-attempted condition " + std::string(peer_condition_name(e.condition))};
        } else if constexpr (std::is_same_v<E, DialError::Aborted>) {
          return {R::DialRefused, "not-attempted aborted"};
        } else if constexpr (std::is_same_v<E, DialError::WrongPeerId>) {
          return {R::DialError, "wrong-peer-id addr=" + remote_address(e.endpoint).to_string() +
                                    " obtained=" + e.obtained.to_base58()};
        } else if constexpr (std::is_same_v<E, DialError::Denied>) {
          return {R::DialRefused, "not-attempted denied: " + e.cause.inner.message};
        } else {
          return {R::DialError, transport_text(e.errors)};
        }
      },
      error);
}

}  // namespace

std::string ServerProbeError::debug() const {
  if (const auto* failure = std::get_if<request_response::InboundFailure>(&value)) {
    return "InboundRequest(" + failure->debug() + ")";
  }
  return "Response(" + std::string(probe_response_error_name(std::get<ProbeResponseError>(value))) + ")";
}

DialBackReply dial_back_reply(const DialError& error) {
  DialBackReply reply = reply_for(error.value());
  reply.status_text = bounded(std::move(reply.status_text));
  return reply;
}

std::optional<ServerProbeFailure> autonat_server_on_dial_back_error(ServerProbes& probes,
                                                                    const std::optional<PeerId>& peer,
                                                                    const DialError& error, ConnectionId connection) {
  if (!peer) return std::nullopt;
  auto probe = probes.ongoing.find(*peer);
  if (probe == probes.ongoing.end() || probe->second.dial_back_connection != connection) return std::nullopt;
  OngoingProbe ended = std::move(probe->second);
  probes.ongoing.erase(probe);
  spdlog::debug("[autonat] Dial-back to peer failed with error {} peer={}", error.debug(), *peer);

  DialBackReply reply = dial_back_reply(error);
  // A closed channel means the peer's request already ended; the answer has nowhere to go.
  (void)ended.channel.send(DialResponse{tl::unexpected(reply.error), std::move(reply.status_text)});
  return ServerProbeFailure{ended.probe_id, *peer, ServerProbeError{reply.error}};
}

ServerProbeFailure autonat_server_on_inbound_failure(ServerProbes& probes, const PeerId& peer,
                                                     request_response::InboundRequestId request_id,
                                                     const request_response::InboundFailure& failure) {
  spdlog::debug("[autonat] Inbound Failure {} when on dial-back request from peer peer={}", failure.debug(),
                peer);
  ProbeId probe_id;
  auto probe = probes.ongoing.find(peer);
  if (probe != probes.ongoing.end() && probe->second.request_id == request_id) {
    probe_id = probe->second.probe_id;
    probes.ongoing.erase(probe);
  } else {
    probe_id = probes.take_probe_id();
  }
  return ServerProbeFailure{probe_id, peer, ServerProbeError{failure}};
}

}  // namespace corvetail::p2p::autonat
