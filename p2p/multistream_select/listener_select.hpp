#pragma once
// The listener side of multistream-select 1.0.0: answers the peer's header, answers "ls" with
// the offered names, refuses unknown proposals with "na" and confirms the first supported one.
//
//   auto listener = listener_select(std::move(stream), {"/noise"});
//   Poll<NegotiationResult> done = listener.poll(cx);   // drive until ready
// Invalid names among the caller's are left out of the offer (with a warning); the result's
// index still points into the caller's list. The confirmation is flushed before completion.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "p2p/core/future.hpp"
#include "p2p/multistream_select/negotiated.hpp"

namespace corvetail::p2p {

/// The caller's valid names as (index in the caller's list, name), in order.
std::vector<std::pair<std::size_t, ProtocolName>> listener_protocol_list(const std::vector<std::string>& protocols);

class ListenerSelectFuture final : public Future<NegotiationResult> {
 public:
  ListenerSelectFuture(StreamBox stream, const std::vector<std::string>& protocols);
  Poll<NegotiationResult> poll(Context& cx) override;

 private:
  enum class State { ReceivingHeader, SendingHeader, ReceivingMessage, SendingMessage, Flushing, Finished };
  using Step = std::optional<Poll<NegotiationResult>>;

  Step step(Context& cx);
  Step receive_header(Context& cx);
  Step receive_message(Context& cx);
  Step send_message(Context& cx);
  Step flush(Context& cx);
  NegotiationResult finish(NegotiationError error);

  std::vector<std::pair<std::size_t, ProtocolName>> offered_;
  std::optional<MessageStream> io_;
  bool last_sent_na_ = false;
  State state_ = State::ReceivingHeader;
  std::optional<MultistreamMessage> message_;  // the answer being sent
  std::optional<std::size_t> agreed_;          // index into the caller's list once confirmed
};

ListenerSelectFuture listener_select(StreamBox stream, const std::vector<std::string>& protocols);

}  // namespace corvetail::p2p
