#include "p2p/multistream_select/dialer_select.hpp"

#include <spdlog/spdlog.h>

#include "p2p/core/program_fault.hpp"
#include "p2p/identity/peer_id_format.hpp"

namespace corvetail::p2p {

DialerSelectFuture::DialerSelectFuture(StreamBox stream, std::vector<std::string> protocols, Version version)
    : io_(std::in_place, std::move(stream)), protocols_(std::move(protocols)), version_(version) {}

DialerSelectFuture dialer_select(StreamBox stream, std::vector<std::string> protocols, Version version) {
  return DialerSelectFuture(std::move(stream), std::move(protocols), version);
}

Poll<NegotiationResult> DialerSelectFuture::poll(Context& cx) {
  for (;;) {
    if (auto outcome = step(cx)) return std::move(*outcome);
  }
}

NegotiationResult DialerSelectFuture::finish(NegotiationError error) {
  io_.reset();
  state_ = State::Finished;
  return tl::unexpected(std::move(error));
}

NegotiationResult DialerSelectFuture::finish(Negotiation negotiation) {
  io_.reset();
  state_ = State::Finished;
  return negotiation;
}

DialerSelectFuture::Step DialerSelectFuture::step(Context& cx) {
  switch (state_) {
    case State::SendingHeader: {
      auto room = io_->poll_ready(cx);
      if (room.is_pending()) return pending;
      if (!room->has_value()) return finish(NegotiationError::protocol(room->error()));
      if (auto queued = io_->start_send(MultistreamMessage::Header{}); !queued) {
        return finish(NegotiationError::protocol(queued.error()));
      }
      if (protocols_.empty()) return finish(NegotiationError::failed());
      current_ = 0;
      state_ = State::Proposing;
      return std::nullopt;
    }
    case State::Proposing:
      return propose(cx);
    case State::Flushing: {
      auto flushed = io_->poll_flush(cx);
      if (flushed.is_pending()) return pending;
      if (!flushed->has_value()) return finish(NegotiationError::protocol(flushed->error()));
      state_ = State::AwaitingAnswer;
      return std::nullopt;
    }
    case State::AwaitingAnswer:
      return await_answer(cx);
    case State::Finished:
      break;
  }
  program_fault("State::poll called after completion");
}

DialerSelectFuture::Step DialerSelectFuture::propose(Context& cx) {
  auto room = io_->poll_ready(cx);
  if (room.is_pending()) return pending;
  if (!room->has_value()) return finish(NegotiationError::protocol(room->error()));
  auto name = ProtocolName::from_text(protocols_[current_]);
  if (!name) return finish(NegotiationError::protocol(name.error()));
  if (auto queued = io_->start_send(MultistreamMessage::Protocol{*name}); !queued) {
    return finish(NegotiationError::protocol(queued.error()));
  }
  spdlog::debug("Dialer: Proposed protocol protocol={}", name->text());
  bool last = current_ + 1 == protocols_.size();
  if (!last || version_ == Version::V1) {
    state_ = State::Flushing;
    return std::nullopt;
  }
  spdlog::debug("Dialer: Expecting proposed protocol protocol={}", name->text());
  MessageReader reader = std::move(*io_).into_reader();
  return finish(Negotiation{current_, Negotiated::expecting(std::move(reader), std::move(*name), true)});
}

DialerSelectFuture::Step DialerSelectFuture::await_answer(Context& cx) {
  auto next = io_->poll_next(cx);
  if (next.is_pending()) return pending;
  if (!next->has_value()) return finish(NegotiationError::protocol(next->error()));
  // The peer may refuse by closing the stream.
  if (!next->value().has_value()) return finish(NegotiationError::failed());
  const MultistreamMessage& message = *next->value();
  if (message.is<MultistreamMessage::Header>()) return std::nullopt;
  if (auto* confirmed = message.get_if<MultistreamMessage::Protocol>()) {
    if (confirmed->name.text() != protocols_[current_]) {
      return finish(NegotiationError::protocol(ProtocolError::invalid_message()));
    }
    spdlog::debug("Dialer: Received confirmation for protocol protocol={}", confirmed->name.text());
    auto inner = std::move(*io_).into_inner();
    if (!inner) return finish(NegotiationError::io(inner.error()));
    return finish(Negotiation{current_, Negotiated::completed(std::move(*inner))});
  }
  if (message.is<MultistreamMessage::NotAvailable>()) {
    spdlog::debug("Dialer: Received rejection of protocol protocol={}", protocols_[current_]);
    if (++current_ == protocols_.size()) {
      return finish(NegotiationError::failed());
    }
    state_ = State::Proposing;
    return std::nullopt;
  }
  return finish(NegotiationError::protocol(ProtocolError::invalid_message()));
}

}  // namespace corvetail::p2p
