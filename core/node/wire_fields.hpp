#pragma once
// Field-by-field reading and writing of the node's small request-response messages:
// big-endian u32 lengths and counts, big-endian u64 numbers, one-byte flags, texts and
// byte strings prefixed by their u32 length. No outer frame: the fields tell where a
// message ends. Every length is checked against its cap before anything is allocated.
//
// Both halves are resumable: a pending poll keeps the partial element, so a message
// reader is a small state machine that calls these until each field is complete.
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "p2p/core/async_stream.hpp"

namespace corvetail::core {

/// Reads one element at a time from a substream it does not own.
class WireFieldReader {
 public:
  explicit WireFieldReader(p2p::AsyncStream& stream) : stream_(stream) {}

  p2p::PollIo<std::uint16_t> poll_u16(p2p::Context& cx);
  p2p::PollIo<std::uint32_t> poll_u32(p2p::Context& cx);
  p2p::PollIo<std::uint64_t> poll_u64(p2p::Context& cx);
  /// Any non-zero byte is true.
  p2p::PollIo<bool> poll_flag(p2p::Context& cx);
  /// One byte as it is (a status code).
  p2p::PollIo<std::uint8_t> poll_byte(p2p::Context& cx);
  /// A length, checked against `cap` (an InvalidData error with `too_long` above it), then
  /// that many bytes.
  p2p::PollIo<Bytes> poll_bytes(p2p::Context& cx, std::uint32_t cap, std::string_view too_long);
  /// As `poll_bytes`, then checked as UTF-8 ("invalid utf8").
  p2p::PollIo<std::string> poll_text(p2p::Context& cx, std::uint32_t cap, std::string_view too_long);
  /// `count` bytes after a length the caller has already checked.
  p2p::PollIo<Bytes> poll_exact(p2p::Context& cx, std::size_t count);
  /// A length or count, checked against `cap` (an InvalidData error with `too_many` above it).
  p2p::PollIo<std::uint32_t> poll_count(p2p::Context& cx, std::uint32_t cap, std::string_view too_many);
  /// Whether another element follows: false when the stream ends first, true once a byte of it
  /// arrived, which is kept as the start of the element read next. For a field that older
  /// writers leave out at the end of a message.
  p2p::PollIo<bool> poll_more(p2p::Context& cx);
  /// Every byte up to the end of the stream; an InvalidData error with `too_large` as soon as
  /// more than `cap` bytes arrived. Reads never ask for more than `cap` + 1 bytes in all, so
  /// nothing past the first byte over the cap is taken from the stream.
  p2p::PollIo<Bytes> poll_to_end(p2p::Context& cx, std::size_t cap, std::string_view too_large);

 private:
  p2p::PollIo<std::uint64_t> poll_big_endian(p2p::Context& cx, std::size_t width);

  p2p::AsyncStream& stream_;
  Bytes partial_;
  bool in_element_ = false;
  // A length already read and checked while its bytes are still arriving.
  std::optional<std::uint32_t> pending_length_;
};

/// Collects a message's fields, then writes them all and closes the sending side.
class WireFieldWriter {
 public:
  void u16(std::uint16_t value);
  void u32(std::uint32_t value);
  void u64(std::uint64_t value);
  void flag(bool value);
  void byte(std::uint8_t value);
  /// The length as u32, then the bytes. The caller keeps `bytes` alive until done.
  void bytes(ByteView bytes);
  void text(std::string_view text);
  /// The bytes alone, with no length in front (a field that runs to the end of the stream).
  void raw(ByteView bytes);

  /// Writes everything in order, then closes; WriteZero when the stream takes nothing.
  p2p::PollIo<void> poll_send(p2p::AsyncStream& stream, p2p::Context& cx);
  /// Writes everything in order and leaves the sending side open.
  p2p::PollIo<void> poll_write(p2p::AsyncStream& stream, p2p::Context& cx);

 private:
  void fixed(std::uint64_t value, std::size_t width);

  std::deque<Bytes> owned_;
  std::vector<ByteView> segments_;
  std::size_t segment_ = 0;
  std::size_t offset_ = 0;
};

}  // namespace corvetail::core
