#include "p2p/muxers/yamux/session.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

namespace corvetail::p2p::yamux {

Session::Session(const Config& config, Mode mode)
    : config_(config), mode_(mode), next_id_(mode == Mode::Client ? 1 : 2) {}

bool Session::is_peer_id(StreamId id) const {
  // Clients open odd ids, servers even ones.
  return id != 0 && ((id % 2 == 1) == (mode_ == Mode::Server));
}

void Session::send(FrameType type, std::uint16_t flags, StreamId id, std::uint32_t length, ByteView body) {
  // The written front goes only when a frame is queued behind it and it is at least as long as
  // what is left, so a queue written out in one go is never moved, and each move is paid for by
  // as many bytes written.
  if (outgoing_sent_ > 0 && outgoing_sent_ >= outgoing_.size() - outgoing_sent_) {
    outgoing_.erase(outgoing_.begin(), outgoing_.begin() + static_cast<std::ptrdiff_t>(outgoing_sent_));
    outgoing_sent_ = 0;
  }
  encode_header(Header{type, flags, id, length}, outgoing_);
  append(outgoing_, body);
}

tl::unexpected<ConnectionError> Session::violation(std::string detail) {
  if (!local_went_away_) go_away(GoAwayCode::ProtocolError);
  failed_ = true;
  return tl::unexpected(ConnectionError::protocol(std::move(detail)));
}

void Session::consume_outgoing(std::size_t count) {
  outgoing_sent_ += count;
  // A queue written out in pieces is not moved between the pieces; `send` drops the written
  // front when more is queued.
  if (outgoing_sent_ == outgoing_.size()) {
    outgoing_.clear();
    outgoing_sent_ = 0;
  }
}

tl::expected<void, ConnectionError> Session::receive(ByteView bytes) {
  if (failed_) return tl::unexpected(ConnectionError::closed());
  while (!bytes.empty()) {
    if (!current_) {
      const std::size_t take = std::min(kHeaderSize - header_filled_, bytes.size());
      std::memcpy(header_bytes_.data() + header_filled_, bytes.data(), take);
      header_filled_ += take;
      bytes = bytes.subspan(take);
      if (header_filled_ < kHeaderSize) break;
      header_filled_ = 0;
      auto header = decode_header(header_bytes_);
      if (!header) return violation(header.error().message);
      if (auto accepted = on_header(*header); !accepted) return accepted;
      continue;
    }
    const std::size_t take = std::min<std::size_t>(body_remaining_, bytes.size());
    if (body_stream_) {
      if (auto it = streams_.find(*body_stream_); it != streams_.end()) append(it->second.buffer, bytes.first(take));
    }
    body_remaining_ -= static_cast<std::uint32_t>(take);
    bytes = bytes.subspan(take);
    if (body_remaining_ == 0) {
      if (auto ended = on_frame_end(); !ended) return ended;
    }
  }
  return {};
}

tl::expected<Session::Stream*, ConnectionError> Session::stream_for(const Header& header) {
  if (header.stream_id == 0) return violation("stream frame on stream 0");
  if (header.has(flag::SYN)) {
    if (!is_peer_id(header.stream_id)) return violation("peer opened stream " + std::to_string(header.stream_id));
    if (streams_.contains(header.stream_id)) return violation("stream " + std::to_string(header.stream_id) + " opened twice");
    if (local_went_away_ || remote_went_away_ || active_streams() >= config_.max_streams) {
      send(FrameType::WindowUpdate, flag::RST, header.stream_id, 0);
      return nullptr;
    }
    Stream& stream = streams_[header.stream_id];
    stream.receive_window = config_.receive_window;
    inbound_.push_back(header.stream_id);
    send(FrameType::WindowUpdate, flag::ACK, header.stream_id, config_.receive_window - kDefaultWindow);
    return &stream;
  }
  auto it = streams_.find(header.stream_id);
  if (it != streams_.end()) return &it->second;
  // Frames for a stream we already forgot may still have been in flight. Data means the peer
  // still writes into a stream we closed and dropped: it is reset, or the peer would wait for
  // credit that never comes.
  if (header.type == FrameType::Data && header.length > 0 && !header.has(flag::RST) && !failed_) {
    send(FrameType::WindowUpdate, flag::RST, header.stream_id, 0);
  }
  return nullptr;
}

tl::expected<void, ConnectionError> Session::on_header(const Header& header) {
  current_ = header;
  body_remaining_ = 0;
  body_stream_.reset();
  switch (header.type) {
    case FrameType::Data: {
      // No window this side grants is larger; a stream's own window is checked below.
      if (header.length > std::max(config_.receive_window, config_.max_buffer_size)) {
        return violation("data frame beyond the window");
      }
      auto stream = stream_for(header);
      if (!stream) return tl::unexpected(stream.error());
      if (*stream != nullptr) {
        Stream& s = **stream;
        if (header.length > s.receive_window) return violation("data frame beyond the window");
        if (s.remote_fin && header.length > 0) return violation("data after FIN");
        s.receive_window -= header.length;
        if (!s.reset) body_stream_ = header.stream_id;
      }
      body_remaining_ = header.length;
      break;
    }
    case FrameType::WindowUpdate: {
      auto stream = stream_for(header);
      if (!stream) return tl::unexpected(stream.error());
      if (*stream != nullptr) {
        Stream& s = **stream;
        const std::uint64_t window = std::uint64_t{s.send_window} + header.length;
        if (window > std::numeric_limits<std::uint32_t>::max()) return violation("window overflow");
        s.send_window = static_cast<std::uint32_t>(window);
        touched_.push_back(header.stream_id);
      }
      break;
    }
    case FrameType::Ping:
      if (header.has(flag::SYN)) send(FrameType::Ping, flag::ACK, 0, header.length);
      break;
    case FrameType::GoAway:
      remote_went_away_ = true;
      for (auto& [id, stream] : streams_) touched_.push_back(id);
      break;
  }
  if (body_remaining_ == 0) return on_frame_end();
  return {};
}

tl::expected<void, ConnectionError> Session::on_frame_end() {
  const Header header = *current_;
  current_.reset();
  if (header.type == FrameType::Data || header.type == FrameType::WindowUpdate) {
    if (streams_.contains(header.stream_id)) {
      touched_.push_back(header.stream_id);
      apply_end_flags(header.stream_id, header.flags);
    }
  }
  return {};
}

void Session::apply_end_flags(StreamId id, std::uint16_t flags) {
  Stream& stream = streams_.at(id);
  if ((flags & flag::RST) != 0) {
    // What the peer sent before its reset stays readable (a last message written and dropped
    // at once must still arrive); the reset shows once it is read.
    stream.reset = true;
  } else if ((flags & flag::FIN) != 0) {
    stream.remote_fin = true;
  }
}

tl::expected<StreamId, ConnectionError> Session::open_stream() {
  if (failed_ || local_went_away_ || remote_went_away_) return tl::unexpected(ConnectionError::closed());
  if (active_streams() >= config_.max_streams) return tl::unexpected(ConnectionError{ConnectionError::Kind::TooManyStreams, {}, std::nullopt});
  if (next_id_ > std::numeric_limits<StreamId>::max() - 2) {
    return tl::unexpected(ConnectionError{ConnectionError::Kind::NoMoreStreamIds, {}, std::nullopt});
  }
  const StreamId id = next_id_;
  next_id_ += 2;
  Stream& stream = streams_[id];
  stream.receive_window = config_.receive_window;
  send(FrameType::WindowUpdate, flag::SYN, id, config_.receive_window - kDefaultWindow);
  return id;
}

std::optional<StreamId> Session::take_inbound() {
  while (!inbound_.empty()) {
    const StreamId id = inbound_.front();
    inbound_.pop_front();
    if (streams_.contains(id)) return id;
  }
  return std::nullopt;
}

template <class Sink>
ReadResult Session::take(StreamId id, std::size_t most, Sink sink) {
  auto it = streams_.find(id);
  if (it == streams_.end()) return {ReadStatus::Reset};
  Stream& stream = it->second;
  const std::size_t available = stream.buffer.size() - stream.read_pos;
  if (stream.reset && !stream.remote_fin && available == 0) return {ReadStatus::Reset};
  // Once the connection is over, a stream the peer had not finished was cut and its buffered
  // data is no longer read. One it finished is whole: the peer's last frames often arrive
  // together with its GoAway, before the reader had a turn, and they are still read.
  if ((remote_went_away_ || failed_) && !stream.remote_fin && !stream.reset) return {ReadStatus::Lost};
  if (available == 0) return {stream.remote_fin ? ReadStatus::Eof : ReadStatus::WouldBlock};
  const std::size_t count = std::min(available, most);
  if (count == 0) return {ReadStatus::Data, 0};
  sink(ByteView(stream.buffer).subspan(stream.read_pos, count));
  stream.read_pos += count;
  if (stream.read_pos == stream.buffer.size()) {
    stream.buffer.clear();
    stream.read_pos = 0;
  }
  grant_credit(id, stream);
  return {ReadStatus::Data, count};
}

ReadResult Session::read(StreamId id, std::span<std::uint8_t> buffer) {
  return take(id, buffer.size(), [&](ByteView bytes) { std::memcpy(buffer.data(), bytes.data(), bytes.size()); });
}

ReadResult Session::read_append(StreamId id, Bytes& out, std::size_t most) {
  return take(id, most, [&](ByteView bytes) { append(out, bytes); });
}

bool Session::peer_finished(StreamId id) const {
  auto it = streams_.find(id);
  return it != streams_.end() && it->second.remote_fin;
}

void Session::grant_credit(StreamId id, Stream& stream) {
  // Credit goes back only as the application reads, and tops the peer's window up to what the
  // buffer limit leaves room for: unread data plus the window never pass the limit. The first
  // read thus grows the initial window to the limit, so a fast reader's peer is never held
  // back by the round trip of an update. Updates go in batches of half the initial window.
  const std::size_t unread = stream.buffer.size() - stream.read_pos;
  const std::size_t room = config_.max_buffer_size - std::min<std::size_t>(config_.max_buffer_size, unread);
  if (stream.remote_fin || stream.reset || room <= stream.receive_window) return;
  const auto credit = static_cast<std::uint32_t>(room - stream.receive_window);
  if (credit < config_.receive_window / 2) return;
  send(FrameType::WindowUpdate, 0, id, credit);
  stream.receive_window += credit;
}

WriteResult Session::write(StreamId id, ByteView bytes) {
  auto it = streams_.find(id);
  if (it == streams_.end() || it->second.reset) return {WriteStatus::Reset};
  Stream& stream = it->second;
  if (stream.local_fin || failed_ || remote_went_away_) return {WriteStatus::Closed};
  if (bytes.empty()) return {WriteStatus::Accepted, 0};
  if (stream.send_window == 0 || output_full()) return {WriteStatus::WouldBlock};
  const std::size_t count = std::min<std::size_t>(bytes.size(), stream.send_window);
  for (std::size_t at = 0; at < count; at += config_.split_send_size) {
    const std::size_t piece = std::min(config_.split_send_size, count - at);
    send(FrameType::Data, 0, id, static_cast<std::uint32_t>(piece), bytes.subspan(at, piece));
  }
  stream.send_window -= static_cast<std::uint32_t>(count);
  return {WriteStatus::Accepted, count};
}

WriteStatus Session::close(StreamId id) {
  auto it = streams_.find(id);
  if (it == streams_.end() || it->second.reset) return WriteStatus::Reset;
  if (!it->second.local_fin && !failed_ && !remote_went_away_) {
    it->second.local_fin = true;
    send(FrameType::Data, flag::FIN, id, 0);
  }
  return WriteStatus::Accepted;
}

void Session::drop(StreamId id) {
  auto it = streams_.find(id);
  if (it == streams_.end()) return;
  Stream& stream = it->second;
  // A stream we closed said all we meant to: no reset, so a peer still closing its own side
  // (its request written, our reply already read out of it) sees a clean end. Unless it has
  // no credit left, and would wait for ours for ever.
  const bool said_all = stream.local_fin && stream.receive_window > 0;
  if (!stream.done() && !said_all && !failed_ && !remote_went_away_) {
    send(FrameType::WindowUpdate, flag::RST, id, 0);
  }
  streams_.erase(it);
}

void Session::go_away(GoAwayCode code) {
  if (local_went_away_) return;
  local_went_away_ = true;
  send(FrameType::GoAway, 0, 0, static_cast<std::uint32_t>(code));
}

std::vector<StreamId> Session::take_touched() {
  std::vector<StreamId> touched;
  touched.swap(touched_);
  return touched;
}

std::size_t Session::active_streams() const { return streams_.size(); }

}  // namespace corvetail::p2p::yamux
