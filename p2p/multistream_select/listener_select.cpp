#include "p2p/multistream_select/listener_select.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "p2p/core/program_fault.hpp"

namespace corvetail::p2p {

std::vector<std::pair<std::size_t, ProtocolName>> listener_protocol_list(const std::vector<std::string>& protocols) {
  std::vector<std::pair<std::size_t, ProtocolName>> offered;
  for (std::size_t i = 0; i < protocols.size(); ++i) {
    auto name = ProtocolName::from_text(protocols[i]);
    if (!name) {
      spdlog::warn("Listener: Ignoring invalid protocol: {} due to {}", protocols[i], name.error().to_string());
      continue;
    }
    offered.emplace_back(i, std::move(*name));
  }
  return offered;
}

ListenerSelectFuture::ListenerSelectFuture(StreamBox stream, const std::vector<std::string>& protocols)
    : offered_(listener_protocol_list(protocols)), io_(std::in_place, std::move(stream)) {}

ListenerSelectFuture listener_select(StreamBox stream, const std::vector<std::string>& protocols) {
  return ListenerSelectFuture(std::move(stream), protocols);
}

Poll<NegotiationResult> ListenerSelectFuture::poll(Context& cx) {
  for (;;) {
    if (auto outcome = step(cx)) return std::move(*outcome);
  }
}

NegotiationResult ListenerSelectFuture::finish(NegotiationError error) {
  io_.reset();
  state_ = State::Finished;
  return tl::unexpected(std::move(error));
}

ListenerSelectFuture::Step ListenerSelectFuture::step(Context& cx) {
  switch (state_) {
    case State::ReceivingHeader:
      return receive_header(cx);
    case State::SendingHeader:
      message_ = MultistreamMessage::Header{};
      agreed_.reset();
      state_ = State::SendingMessage;
      return std::nullopt;
    case State::ReceivingMessage:
      return receive_message(cx);
    case State::SendingMessage:
      return send_message(cx);
    case State::Flushing:
      return flush(cx);
    case State::Finished:
      break;
  }
  program_fault("State::poll called after completion");
}

ListenerSelectFuture::Step ListenerSelectFuture::receive_header(Context& cx) {
  auto next = io_->poll_next(cx);
  if (next.is_pending()) return pending;
  if (!next->has_value()) return finish(NegotiationError::protocol(next->error()));
  if (!next->value().has_value()) return finish(NegotiationError::failed());
  if (!next->value()->is<MultistreamMessage::Header>()) {
    return finish(NegotiationError::protocol(ProtocolError::invalid_message()));
  }
  state_ = State::SendingHeader;
  return std::nullopt;
}

ListenerSelectFuture::Step ListenerSelectFuture::receive_message(Context& cx) {
  auto next = io_->poll_next(cx);
  if (next.is_pending()) return pending;
  if (!next->has_value()) {
    const ProtocolError& error = next->error();
    if (last_sent_na_ && error.kind() == ProtocolError::Kind::InvalidMessage) {
      spdlog::trace("Listener: Negotiation failed with invalid message after protocol rejection.");
      return finish(NegotiationError::failed());
    }
    if (last_sent_na_ && error.io_error() && error.io_error()->kind() == IoErrorKind::UnexpectedEof) {
      spdlog::trace("Listener: Negotiation failed with EOF after protocol rejection.");
      return finish(NegotiationError::failed());
    }
    return finish(NegotiationError::protocol(error));
  }
  if (!next->value().has_value()) return finish(NegotiationError::failed());
  const MultistreamMessage& message = *next->value();

  agreed_.reset();
  if (message.is<MultistreamMessage::ListProtocols>()) {
    MultistreamMessage::Protocols list;
    for (const auto& [index, name] : offered_) list.names.push_back(name);
    message_ = std::move(list);
  } else if (auto* proposal = message.get_if<MultistreamMessage::Protocol>()) {
    auto found = std::find_if(offered_.begin(), offered_.end(),
                              [&](const auto& entry) { return entry.second == proposal->name; });
    if (found != offered_.end()) {
      spdlog::debug("Listener: confirming protocol protocol={}", proposal->name.text());
      message_ = *proposal;
      agreed_ = found->first;
    } else {
      spdlog::debug("Listener: rejecting protocol protocol={}", proposal->name.text());
      message_ = MultistreamMessage::NotAvailable{};
    }
  } else {
    return finish(NegotiationError::protocol(ProtocolError::invalid_message()));
  }
  state_ = State::SendingMessage;
  return std::nullopt;
}

ListenerSelectFuture::Step ListenerSelectFuture::send_message(Context& cx) {
  auto room = io_->poll_ready(cx);
  if (room.is_pending()) return pending;
  if (!room->has_value()) return finish(NegotiationError::protocol(room->error()));
  last_sent_na_ = message_->is<MultistreamMessage::NotAvailable>();
  auto queued = io_->start_send(*message_);
  message_.reset();
  if (!queued) return finish(NegotiationError::protocol(queued.error()));
  state_ = State::Flushing;
  return std::nullopt;
}

ListenerSelectFuture::Step ListenerSelectFuture::flush(Context& cx) {
  auto flushed = io_->poll_flush(cx);
  if (flushed.is_pending()) return pending;
  if (!flushed->has_value()) return finish(NegotiationError::protocol(flushed->error()));
  if (!agreed_) {
    state_ = State::ReceivingMessage;
    return std::nullopt;
  }
  std::size_t index = *agreed_;
  auto name = std::find_if(offered_.begin(), offered_.end(), [&](const auto& entry) { return entry.first == index; });
  spdlog::debug("Listener: sent confirmed protocol protocol={}", name->second.text());
  auto inner = std::move(*io_).into_inner();
  io_.reset();
  state_ = State::Finished;
  if (!inner) return NegotiationResult(tl::unexpected(NegotiationError::io(inner.error())));
  return NegotiationResult(Negotiation{index, Negotiated::completed(std::move(*inner))});
}

}  // namespace corvetail::p2p
