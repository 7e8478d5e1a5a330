#include "p2p/protocols/autonat/autonat_instance.hpp"

namespace corvetail::p2p::autonat {

static_assert(NetworkBehaviour<AutonatRequestResponse>);

AutonatRequestResponse make_autonat_request_response(Duration probe_timeout, std::shared_ptr<TimerSource> timers) {
  using request_response::ProtocolSupport;
  const AutonatRequestResponse::Protocols protocols{
      {*StreamProtocol::try_from_owned(kProtocolName), ProtocolSupport::Full}};
  return AutonatRequestResponse(AutonatCodec{}, protocols,
                                request_response::RequestResponseConfig{probe_timeout, kMaxConcurrentStreams},
                                std::move(timers));
}

ProbeSide probe_side(const AutonatRequestResponse::Event& event) {
  using Event = AutonatRequestResponse::Event;
  if (const auto* message = std::get_if<Event::Message>(&event.value)) {
    using Message = request_response::RequestResponseMessage<DialRequest, DialResponse>;
    return std::holds_alternative<Message::Request>(message->message.value) ? ProbeSide::Server : ProbeSide::Client;
  }
  if (std::holds_alternative<Event::InboundFailure>(event.value)) return ProbeSide::Server;
  if (std::holds_alternative<Event::OutboundFailure>(event.value)) return ProbeSide::Client;
  return ProbeSide::Neither;
}

}  // namespace corvetail::p2p::autonat
