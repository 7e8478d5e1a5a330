/*
 * Reads and writes big-endian and length-prefixed fields on a stream that may have to wait at any
 * point. The reader keeps a half-read element in partial_ and in_element_, and a length already
 * read in pending_length_, so after a pending answer the same call must be repeated with the same
 * arguments until it finishes. The writer first collects segments, then sends them in order,
 * keeping its place in segment_ and offset_.
 */
#include "core/node/wire_fields.hpp"

#include <algorithm>

#include "p2p/util/byte_order.hpp"
#include "p2p/util/utf8.hpp"

namespace corvetail::core {

using p2p::Context;
using p2p::IoErrorKind;
using p2p::pending;
using p2p::PollIo;

PollIo<Bytes> WireFieldReader::poll_exact(Context& cx, std::size_t count) {
  // Reads append to the element, so a large one is never zero-filled before it arrives.
  if (!in_element_) {
    partial_.clear();
    partial_.reserve(count);
    in_element_ = true;
  }
  while (partial_.size() < count) {
    // Asks for no more than the element still lacks, so the bytes of the next field stay in the
    // stream.
    auto got = stream_.poll_read_append(cx, partial_, count - partial_.size());
    if (got.is_pending()) return pending;
    auto read = got.take();
    if (!read) {
      in_element_ = false;
      return tl::unexpected(read.error());
    }
    // The stream ended inside the element, which is an error here; poll_more is the call that
    // accepts an end between elements.
    if (*read == 0) {
      in_element_ = false;
      return p2p::io_fail(IoErrorKind::UnexpectedEof);
    }
  }
  in_element_ = false;
  return std::move(partial_);
}

PollIo<bool> WireFieldReader::poll_more(Context& cx) {
  // Asked again before the element is read, it answers from the byte already held and takes no
  // second one.
  if (in_element_) return !partial_.empty();
  partial_.clear();
  auto got = stream_.poll_read_append(cx, partial_, 1);
  if (got.is_pending()) return pending;
  auto read = got.take();
  if (!read) return tl::unexpected(read.error());
  // The byte that arrived is the first of the next element: poll_exact goes on from it.
  in_element_ = *read > 0;
  return in_element_;
}

PollIo<std::uint64_t> WireFieldReader::poll_big_endian(Context& cx, std::size_t width) {
  auto got = poll_exact(cx, width);
  if (got.is_pending()) return pending;
  auto bytes = got.take();
  if (!bytes) return tl::unexpected(bytes.error());
  return load_be(*bytes);
}

PollIo<std::uint16_t> WireFieldReader::poll_u16(Context& cx) {
  auto got = poll_big_endian(cx, 2);
  if (got.is_pending()) return pending;
  return got.take().map([](std::uint64_t v) { return static_cast<std::uint16_t>(v); });
}

PollIo<std::uint32_t> WireFieldReader::poll_u32(Context& cx) {
  auto got = poll_big_endian(cx, 4);
  if (got.is_pending()) return pending;
  return got.take().map([](std::uint64_t v) { return static_cast<std::uint32_t>(v); });
}

PollIo<std::uint64_t> WireFieldReader::poll_u64(Context& cx) { return poll_big_endian(cx, 8); }

PollIo<std::uint8_t> WireFieldReader::poll_byte(Context& cx) {
  auto got = poll_big_endian(cx, 1);
  if (got.is_pending()) return pending;
  return got.take().map([](std::uint64_t v) { return static_cast<std::uint8_t>(v); });
}

PollIo<bool> WireFieldReader::poll_flag(Context& cx) {
  auto got = poll_byte(cx);
  if (got.is_pending()) return pending;
  // Any byte but 0 reads as true, though the writer sends just 0 or 1.
  return got.take().map([](std::uint8_t v) { return v != 0; });
}

PollIo<std::uint32_t> WireFieldReader::poll_count(Context& cx, std::uint32_t cap, std::string_view too_many) {
  auto got = poll_u32(cx);
  if (got.is_pending()) return pending;
  auto value = got.take();
  if (!value) return tl::unexpected(value.error());
  // A value equal to the cap passes. The test comes before the caller sees the number and can make
  // room by it.
  if (*value > cap) return p2p::io_fail(IoErrorKind::InvalidData, std::string(too_many));
  return *value;
}

PollIo<Bytes> WireFieldReader::poll_to_end(Context& cx, std::size_t cap, std::string_view too_large) {
  // Reads append one read's worth at a time, so the buffer grows only by bytes the peer really
  // sent and is never zero-filled before they arrive.
  constexpr std::size_t kReadSize = 64 * 1024;
  if (!in_element_) {
    partial_.clear();
    in_element_ = true;
  }
  while (true) {
    // One byte past the cap is let in, to tell a full message from one too long. With cap 100 and
    // 100 bytes held it asks for 1: an end of stream returns the 100, while a byte makes 101 and
    // fails below.
    auto got = stream_.poll_read_append(cx, partial_, std::min(kReadSize, cap + 1 - partial_.size()));
    if (got.is_pending()) return pending;
    auto read = got.take();
    if (!read) {
      in_element_ = false;
      return tl::unexpected(read.error());
    }
    if (*read == 0) {
      in_element_ = false;
      return std::move(partial_);
    }
    if (partial_.size() > cap) {
      in_element_ = false;
      partial_.clear();
      return p2p::io_fail(IoErrorKind::InvalidData, std::string(too_large));
    }
  }
}

PollIo<Bytes> WireFieldReader::poll_bytes(Context& cx, std::uint32_t cap, std::string_view too_long) {
  // Kept across calls, since the prefix is already gone from the stream when the body has to wait.
  if (!pending_length_) {
    auto length = poll_count(cx, cap, too_long);
    if (length.is_pending()) return pending;
    auto value = length.take();
    if (!value) return tl::unexpected(value.error());
    pending_length_ = *value;
  }
  if (*pending_length_ == 0) {
    pending_length_.reset();
    return Bytes{};
  }
  auto got = poll_exact(cx, *pending_length_);
  if (got.is_pending()) return pending;
  // Cleared on failure as well as success, so the next call starts by reading a length.
  pending_length_.reset();
  return got.take();
}

PollIo<std::string> WireFieldReader::poll_text(Context& cx, std::uint32_t cap, std::string_view too_long) {
  auto got = poll_bytes(cx, cap, too_long);
  if (got.is_pending()) return pending;
  auto bytes = got.take();
  if (!bytes) return tl::unexpected(bytes.error());
  // Checked on the whole text, since a character may be split between two reads.
  if (!is_utf8(*bytes)) return p2p::io_fail(IoErrorKind::InvalidData, "invalid utf8");
  return std::string(bytes->begin(), bytes->end());
}

void WireFieldWriter::fixed(std::uint64_t value, std::size_t width) {
  Bytes out(width);
  store_be(out.data(), width, value);
  // The encoded bytes are kept in owned_, because a segment only refers to memory and the local
  // buffer ends with this call.
  segments_.push_back(owned_.emplace_back(std::move(out)));
}

void WireFieldWriter::u16(std::uint16_t value) { fixed(value, 2); }
void WireFieldWriter::u32(std::uint32_t value) { fixed(value, 4); }
void WireFieldWriter::u64(std::uint64_t value) { fixed(value, 8); }
void WireFieldWriter::flag(bool value) { byte(value ? 1 : 0); }
void WireFieldWriter::byte(std::uint8_t value) { fixed(value, 1); }

void WireFieldWriter::bytes(ByteView bytes) {
  u32(static_cast<std::uint32_t>(bytes.size()));
  raw(bytes);
}

void WireFieldWriter::raw(ByteView bytes) {
  // An empty segment would make poll_write see a write of 0 bytes and fail with WriteZero.
  if (!bytes.empty()) segments_.push_back(bytes);
}

void WireFieldWriter::text(std::string_view text) { bytes(as_bytes(text)); }

PollIo<void> WireFieldWriter::poll_send(p2p::AsyncStream& stream, Context& cx) {
  // Once all segments are out, a repeated call passes through here at once and goes on waiting for
  // the close.
  auto wrote = poll_write(stream, cx);
  if (wrote.is_pending()) return pending;
  if (auto done = wrote.take(); !done) return done;
  return stream.poll_close(cx);
}

PollIo<void> WireFieldWriter::poll_write(p2p::AsyncStream& stream, Context& cx) {
  while (segment_ < segments_.size()) {
    // A write may take only part of a segment: after 4 of 10 bytes the next turn offers the
    // remaining 6.
    auto rest = segments_[segment_].subspan(offset_);
    auto wrote = stream.poll_write(cx, rest);
    if (wrote.is_pending()) return pending;
    auto count = wrote.take();
    if (!count) return tl::unexpected(count.error());
    if (*count == 0) return p2p::io_fail(IoErrorKind::WriteZero);
    offset_ += *count;
    if (offset_ == segments_[segment_].size()) {
      ++segment_;
      offset_ = 0;
    }
  }
  return p2p::IoResult<void>{};
}

}  // namespace corvetail::core
