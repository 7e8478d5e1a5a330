#pragma once
// The dialer side of multistream-select 1.0.0: proposes the caller's protocol names in order
// until the peer confirms one.
//
//   auto dialer = dialer_select(std::move(stream), {"/noise"}, Version::V1Lazy);
//   Poll<NegotiationResult> done = dialer.poll(cx);   // drive until ready
// Under V1Lazy the last proposal is queued and not awaited: the result's stream is then
// `Expecting` and checks the confirmation on its first read. Never asks the peer for "ls".
#include <optional>
#include <string>
#include <vector>

#include "p2p/core/future.hpp"
#include "p2p/multistream_select/negotiated.hpp"

namespace corvetail::p2p {

class DialerSelectFuture final : public Future<NegotiationResult> {
 public:
  DialerSelectFuture(StreamBox stream, std::vector<std::string> protocols, Version version);
  Poll<NegotiationResult> poll(Context& cx) override;

 private:
  enum class State { SendingHeader, Proposing, Flushing, AwaitingAnswer, Finished };

  // One state step: the drive's answer, or nullopt to go on with the next state.
  using Step = std::optional<Poll<NegotiationResult>>;
  Step step(Context& cx);
  Step propose(Context& cx);
  Step await_answer(Context& cx);
  NegotiationResult finish(NegotiationError error);
  NegotiationResult finish(Negotiation negotiation);

  std::optional<MessageStream> io_;
  std::vector<std::string> protocols_;
  std::size_t current_ = 0;
  Version version_;
  State state_ = State::SendingHeader;
};

DialerSelectFuture dialer_select(StreamBox stream, std::vector<std::string> protocols, Version version);

}  // namespace corvetail::p2p
