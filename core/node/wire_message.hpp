#pragma once
// The two futures every small request-response codec is made of. A message reader is a
// sequence of steps: each step reads one field into the message under way and says whether
// the message is complete; a writer collects the fields of one message, then sends them and
// closes its side of the substream.
//
//   class Reader final : public WireMessageReader<MyRequest> {
//     p2p::PollIo<bool> poll_field(p2p::Context& cx) override {
//       return on_field(fields().poll_u64(cx), [&](std::uint64_t n) { message().number = n; return true; });
//     }
//   };
#include <memory>
#include <utility>

#include "core/node/wire_fields.hpp"
#include "p2p/core/future.hpp"

namespace corvetail::core {

/// Runs `store` on a field once it has arrived; `store` answers whether the message is
/// complete (bool or IoResult<bool>, to refuse a value).
template <class T, class Store>
p2p::PollIo<bool> on_field(p2p::PollIo<T> polled, Store&& store) {
  if (polled.is_pending()) return p2p::pending;
  auto value = polled.take();
  if (!value) return tl::unexpected(std::move(value.error()));
  return p2p::IoResult<bool>(store(std::move(*value)));
}

template <class Message>
class WireMessageReader : public p2p::Future<p2p::IoResult<Message>> {
 public:
  explicit WireMessageReader(p2p::AsyncStream& stream) : fields_(stream) {}

  p2p::Poll<p2p::IoResult<Message>> poll(p2p::Context& cx) final {
    while (true) {
      auto polled = poll_field(cx);
      if (polled.is_pending()) return p2p::pending;
      auto complete = polled.take();
      if (!complete) return tl::unexpected(std::move(complete.error()));
      if (*complete) return std::move(message_);
    }
  }

 protected:
  /// Reads the next field: true once the message is complete, false to go on.
  virtual p2p::PollIo<bool> poll_field(p2p::Context& cx) = 0;

  WireFieldReader& fields() { return fields_; }
  Message& message() { return message_; }
  /// The index of the field under way, for readers of fixed layouts.
  int step() const { return step_; }
  /// Moves on to the next field; false, as the message is not complete yet.
  bool next_step() {
    ++step_;
    return false;
  }

 private:
  WireFieldReader fields_;
  Message message_{};
  int step_ = 0;
};

/// Writes one message laid out by `fill(WireFieldWriter&, const Message&)`, then closes.
template <class Message>
class WireMessageWriter final : public p2p::Future<p2p::IoResult<void>> {
 public:
  template <class Fill>
  WireMessageWriter(p2p::AsyncStream& stream, Message message, Fill fill)
      : stream_(stream), message_(std::make_unique<Message>(std::move(message))) {
    fill(fields_, *message_);
  }

  p2p::Poll<p2p::IoResult<void>> poll(p2p::Context& cx) override { return fields_.poll_send(stream_, cx); }

 private:
  p2p::AsyncStream& stream_;
  std::unique_ptr<Message> message_;  // the writer's segments point into it
  WireFieldWriter fields_;
};

template <class Message, class Fill>
p2p::BoxFuture<p2p::IoResult<void>> write_wire_message(p2p::AsyncStream& stream, Message message, Fill fill) {
  return std::make_unique<WireMessageWriter<Message>>(stream, std::move(message), fill);
}

}  // namespace corvetail::core
