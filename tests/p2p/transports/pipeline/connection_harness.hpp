#pragma once
// Two endpoints of the TCP pipeline over loopback, and the poll-driven pieces that tests run
// on their connections: an echoing side, and streams that send a payload and read it back.
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "../tcp/io_loop.hpp"
#include "p2p/core/counting_waker.hpp"
#include "p2p/core/offloaded_stream.hpp"
#include "p2p/core/timer.hpp"
#include "p2p/transports/pipeline/tcp_pipeline.hpp"

namespace corvetail::p2p::testing {

using Outcome = tl::expected<MuxedConnection, IoError>;
using Pending = SwarmTransport::element_type::ConnectionFuture;
using StackEvent = SwarmTransport::element_type::Event;

inline PnetKey network_key(std::uint8_t fill) {
  PnetKey key;
  key.bytes.fill(fill);
  return key;
}

struct PipelineEndpoint {
  PipelineEndpoint(asio::io_context& io, const PnetKey& key, std::size_t max_streams = 1024)
      : keypair(Keypair::generate_ed25519()) {
    auto noise = noise::Config::create(keypair);
    EXPECT_TRUE(noise);
    transport = make_tcp_pipeline(io, asio_timer_source(io),
                                  TcpPipelineConfig{key, *noise, yamux::Config{}.set_max_num_streams(max_streams)});
  }
  /// The same pipeline with the ciphers' heavy passes on `pool` instead of the process's own.
  PipelineEndpoint(asio::io_context& io, const PnetKey& key, ElasticPool& pool) : keypair(Keypair::generate_ed25519()) {
    auto noise = noise::Config::create(keypair);
    EXPECT_TRUE(noise);
    transport = tcp_pipeline(std::make_unique<TcpTransport>(io, TcpConfig::node_default(), asio_timer_source(io)), key,
                             *noise, yamux::Config{},
                             [&io, &pool](StreamBox layer) { return offload_stream(std::move(layer), io, pool); });
  }
  PeerId peer_id() const { return PeerId::from_public_key(keypair.public_key()); }

  Keypair keypair;
  SwarmTransport transport;
};

/// Listens on 127.0.0.1 with a port the system chooses; returns the announced address.
inline Multiaddr listen(PipelineEndpoint& endpoint, ListenerId id = ListenerId::next()) {
  EXPECT_TRUE(endpoint.transport->listen_on(id, *Multiaddr::parse("/ip4/127.0.0.1/tcp/0")));
  CountingWaker waker;
  Context cx = waker.context();
  auto event = endpoint.transport->poll(cx);
  EXPECT_TRUE(event.is_ready());
  return std::get<StackEvent::NewAddress>(event->value).listen_addr;
}

/// Both ends of one connection attempt, driven together until both are done (bounded). A
/// finished side's multiplexer keeps being driven, as its connection task would.
struct Attempt {
  std::optional<Outcome> dialed, accepted;
};

inline Attempt connect(asio::io_context& io, PipelineEndpoint& dialer, PipelineEndpoint& listener, const Multiaddr& address) {
  Attempt attempt;
  auto dialing = dialer.transport->dial(address, {});
  EXPECT_TRUE(dialing);
  if (!dialing) return attempt;
  Pending dial = std::move(*dialing);
  Pending accept;
  auto step = [&](Pending& pending_connection, std::optional<Outcome>& done, Context& cx) {
    if (!pending_connection) return;
    if (!done) {
      auto polled = pending_connection->poll(cx);
      if (polled.is_ready()) done = polled.take();
    } else if (done->has_value()) {
      (void)done->value().second->poll(cx);
    }
  };
  (void)poll_until(io, [&](Context& cx) -> Poll<bool> {
    if (!accept) {
      auto event = listener.transport->poll(cx);
      if (event.is_ready()) {
        if (auto* incoming = std::get_if<StackEvent::Incoming>(&event->value)) accept = std::move(incoming->upgrade);
      }
    }
    step(dial, attempt.dialed, cx);
    step(accept, attempt.accepted, cx);
    if (attempt.dialed && attempt.accepted) return true;
    return pending;
  });
  return attempt;
}

/// Echoes every byte of one inbound stream, then closes its side at the peer's end.
class EchoStream {
 public:
  explicit EchoStream(StreamBox stream) : stream_(std::move(stream)) {}
  /// True once finished (or failed); progress otherwise waits on the context's waker.
  bool step(Context& cx) {
    while (!done_) {
      if (offset_ < held_) {
        auto wrote = stream_->poll_write(cx, ByteView(buffer_.data() + offset_, held_ - offset_));
        if (wrote.is_pending()) return false;
        if (!wrote->has_value()) return done_ = true;
        offset_ += **wrote;
        continue;
      }
      if (ended_) {
        auto closed = stream_->poll_close(cx);
        if (closed.is_pending()) return false;
        return done_ = true;
      }
      if (!flushed_) {
        auto flushed = stream_->poll_flush(cx);
        if (flushed.is_pending()) return false;
        flushed_ = true;
      }
      auto got = stream_->poll_read(cx, buffer_);
      if (got.is_pending()) return false;
      if (!got->has_value() || **got == 0) {
        ended_ = true;
        continue;
      }
      held_ = **got;
      offset_ = 0;
      flushed_ = false;
    }
    return true;
  }

 private:
  StreamBox stream_;
  Bytes buffer_ = Bytes(16 * 1024);
  std::size_t held_ = 0, offset_ = 0;
  bool ended_ = false, flushed_ = true, done_ = false;
};

/// Sends a payload on an outbound stream, closes its side, and reads everything back.
class RoundTrip {
 public:
  explicit RoundTrip(Bytes payload) : payload_(std::move(payload)) {}

  bool step(Context& cx, StreamMuxerBox& muxer) {
    if (!stream_) {
      auto opened = muxer.poll_outbound(cx);
      if (opened.is_pending()) return false;
      if (!opened->has_value()) return fail(opened->error());
      stream_ = std::move(opened->value());
    }
    bool progress = true;
    while (progress && !done_) {
      progress = false;
      if (sent_ < payload_.size()) {
        auto wrote = stream_->poll_write(cx, ByteView(payload_).subspan(sent_));
        if (wrote.is_ready()) {
          if (!wrote->has_value()) return fail(wrote->error());
          sent_ += **wrote;
          progress = true;
        }
      } else if (!closed_) {
        auto closed = stream_->poll_close(cx);
        if (closed.is_ready()) {
          if (!closed->has_value()) return fail(closed->error());
          closed_ = progress = true;
        }
      }
      std::uint8_t buffer[16 * 1024];
      auto got = stream_->poll_read(cx, buffer);
      if (got.is_ready()) {
        if (!got->has_value()) return fail(got->error());
        if (**got == 0) {
          done_ = true;
        } else {
          received_.insert(received_.end(), buffer, buffer + **got);
          progress = true;
        }
      }
    }
    return done_;
  }

  bool echoed() const { return done_ && !error_ && received_ == payload_; }
  std::size_t sent() const { return sent_; }
  std::size_t size() const { return payload_.size(); }
  const std::optional<IoError>& error() const { return error_; }

 private:
  bool fail(IoError error) {
    error_ = std::move(error);
    return done_ = true;
  }

  Bytes payload_;
  StreamBox stream_;
  std::size_t sent_ = 0;
  bool closed_ = false, done_ = false;
  Bytes received_;
  std::optional<IoError> error_;
};

/// One poll of both sides of a connection: the server echoes every inbound stream, the
/// client's round trips make progress. Ready once all round trips are done.
struct EchoSession {
  StreamMuxerBox& client;
  StreamMuxerBox& server;
  std::vector<RoundTrip>& trips;
  std::vector<std::unique_ptr<EchoStream>> echoes;
  std::optional<IoError> connection_error;

  Poll<bool> step(Context& cx) {
    for (;;) {
      auto inbound = server.poll_inbound(cx);
      if (inbound.is_pending()) break;
      if (!inbound->has_value()) {
        connection_error = inbound->error();
        return true;
      }
      echoes.push_back(std::make_unique<EchoStream>(std::move(inbound->value())));
    }
    for (auto& echo : echoes) echo->step(cx);
    bool all_done = true;
    for (auto& trip : trips) all_done = trip.step(cx, client) && all_done;
    for (auto* muxer : {&client, &server}) {
      auto polled = muxer->poll(cx);
      if (polled.is_ready() && !polled->has_value()) {
        connection_error = polled->error();
        return true;
      }
    }
    if (all_done) return true;
    return pending;
  }
};

inline Bytes pattern(std::size_t size, std::uint8_t seed) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 7 + (i >> 9));
  return bytes;
}

}  // namespace corvetail::p2p::testing
