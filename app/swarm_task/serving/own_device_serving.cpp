#include "app/swarm_task/serving/own_device_serving.hpp"

#include "core/history/recon_server.hpp"

namespace corvetail::app::swarm_task {
namespace {

// The request's channel shared by the two halves of a sink; the answer consumes it once.
template <class Channel, class Answer>
auto shared_sink(Channel channel) {
  auto shared = std::make_shared<std::optional<Channel>>(std::move(channel));
  return std::pair{[shared] { return *shared && (*shared)->is_open(); },
                   [shared](Answer answer) {
                     if (!*shared) return;
                     (void)(**shared).send(std::move(answer));
                     shared->reset();
                   }};
}

template <class Event>
auto* inbound_request(Event& event) {
  using Message = typename Event::Message;
  auto* message = std::get_if<Message>(&event.value);
  using Request = std::variant_alternative_t<0, decltype(message->message.value)>;
  return message ? std::get_if<Request>(&message->message.value) : nullptr;
}

template <class Event>
const p2p::PeerId* requester_of(Event& event) {
  using Message = typename Event::Message;
  auto* message = std::get_if<Message>(&event.value);
  return message ? &message->peer : nullptr;
}

}  // namespace

void OwnDeviceServing::handle_thumbs_event(core::ThumbsSyncEvent& event) {
  auto* request = inbound_request(event);
  if (!request) return;
  const auto& peer = *requester_of(event);
  const auto who = core::classify_requester(setup_.facts, peer, setup_.now_unix());
  if (!who.audience.own_device) {
    (void)request->channel.send(core::ThumbsSyncResponse{});
    return;
  }
  auto [waiting, answer] = shared_sink<decltype(request->channel), core::ThumbsSyncResponse>(std::move(request->channel));
  core::serve_thumbs_request(setup_.serving, thumb_batches_, peer, who.audience, std::move(request->request),
                             setup_.metered(), {waiting, answer});
}

void OwnDeviceServing::handle_recon_event(core::ReconEvent& event) {
  auto* request = inbound_request(event);
  if (!request) return;
  const auto& peer = *requester_of(event);
  auto [waiting, answer] = shared_sink<decltype(request->channel), core::recon::Response>(std::move(request->channel));
  core::serve_recon_request(setup_.serving, setup_.facts, peer, std::move(request->request), setup_.metered(),
                            setup_.now_unix(), {waiting, answer});
}

}  // namespace corvetail::app::swarm_task
