/*
 * Frames are sent and received by two futures that keep their progress in members, so a poll that
 * returned pending resumes where it stopped. The writer sends length and payload as one buffer,
 * then closes; the reader collects the length, has it accepted, then fills the body. Both hold the
 * stream by reference, so it must outlive them. The plain and the budgeted read share one reader,
 * the plain one passing no budget.
 */
#include "core/node/frame_io.hpp"

#include <array>
#include <string>

#include "p2p/core/exact_io.hpp"
#include "p2p/util/byte_order.hpp"

namespace corvetail::core {

namespace {

using p2p::Context;
using p2p::IoErrorKind;
using p2p::IoResult;
using p2p::Poll;

class FrameWriter final : public p2p::Future<IoResult<void>> {
 public:
  FrameWriter(p2p::AsyncStream& stream, Bytes frame) : stream_(stream), frame_(std::move(frame)) {}

  Poll<IoResult<void>> poll(Context& cx) override {
    // Closing can be pending too; without this flag the next poll would enter the send again.
    if (!sent_) {
      auto sent = send_.poll(cx, stream_, frame_);
      if (sent.is_pending()) return p2p::pending;
      if (auto done = sent.take(); !done) return tl::unexpected(done.error());
      sent_ = true;
    }
    return stream_.poll_close(cx);
  }

 private:
  p2p::AsyncStream& stream_;
  Bytes frame_;
  p2p::WriteAndFlush send_;
  bool sent_ = false;
};

class FrameReader final : public p2p::Future<IoResult<BudgetedFrame>> {
 public:
  FrameReader(p2p::AsyncStream& stream, std::uint64_t cap, std::shared_ptr<ReadBudget> budget, Bytes peer)
      : stream_(stream), cap_(cap), budget_(std::move(budget)), peer_(std::move(peer)) {}

  Poll<IoResult<BudgetedFrame>> poll(Context& cx) override {
    // An empty `length_` means the prefix is still being read. Once set, it keeps later polls from
    // reading a second prefix or reserving the budget twice.
    if (!length_) {
      auto read = length_read_.poll(cx, stream_, length_bytes_);
      if (read.is_pending()) return p2p::pending;
      if (auto done = read.take(); !done) return tl::unexpected(done.error());
      if (auto refused = accept(load_be32(length_bytes_.data()))) return tl::unexpected(std::move(*refused));
    }
    // One read may bring only part of the body: for 10 bytes, reads of 4 and 6 move `filled_` from
    // 0 to 4 to 10. An empty body skips the loop and completes without another read.
    while (filled_ < frame_.body.size()) {
      auto got = stream_.poll_read(cx, p2p::MutableByteSpan(frame_.body).subspan(filled_));
      if (got.is_pending()) return p2p::pending;
      auto count = got.take();
      if (!count) return tl::unexpected(count.error());
      // The span is never empty inside the loop, so a count of zero can only mean the stream ended
      // early.
      if (*count == 0) return p2p::io_fail(IoErrorKind::UnexpectedEof, "marco cortado");
      filled_ += *count;
    }
    return std::move(frame_);
  }

 private:
  /// Checks the length against the cap and the budget; the error when it is refused.
  std::optional<p2p::IoError> accept(std::uint64_t length) {
    // Tested before the budget, so an oversized length reserves nothing; a length equal to the cap
    // passes.
    if (length > cap_) {
      return p2p::IoError(IoErrorKind::InvalidData,
                          "marco de " + std::to_string(length) + " bytes, el tope es " + std::to_string(cap_));
    }
    if (budget_) {
      if (!budget_->try_reserve(peer_, length)) {
        return p2p::IoError(IoErrorKind::Other, "presupuesto de lectura agotado: " +
                                                    std::to_string(budget_->in_flight_bytes()) + " de " +
                                                    std::to_string(budget_->limit_bytes()) +
                                                    " bytes en vuelo y un marco de " + std::to_string(length));
      }
      // Held inside the frame, so the bytes stay reserved while the body is read and go back if
      // the read fails or is dropped.
      frame_.reservation = BudgetReservation(budget_, peer_, length);
    }
    length_ = length;
    frame_.body.resize(length);
    return std::nullopt;
  }

  p2p::AsyncStream& stream_;
  std::uint64_t cap_;
  std::shared_ptr<ReadBudget> budget_;
  Bytes peer_;
  std::array<std::uint8_t, 4> length_bytes_{};
  p2p::ExactRead length_read_;
  std::optional<std::uint64_t> length_;
  BudgetedFrame frame_;
  std::size_t filled_ = 0;
};

}  // namespace

p2p::BoxFuture<IoResult<void>> write_frame(p2p::AsyncStream& stream, Bytes payload) {
  // Refused before the stream is touched; the narrowing cast below relies on this check.
  if (payload.size() > UINT32_MAX) {
    return p2p::ready_future<IoResult<void>>(p2p::io_fail(IoErrorKind::InvalidInput, "marco demasiado grande"));
  }
  // A 3-byte payload makes a 7-byte frame: 00 00 00 03, then the payload.
  Bytes frame(4 + payload.size());
  store_be32(frame.data(), static_cast<std::uint32_t>(payload.size()));
  std::copy(payload.begin(), payload.end(), frame.begin() + 4);
  return std::make_unique<FrameWriter>(stream, std::move(frame));
}

p2p::BoxFuture<IoResult<Bytes>> read_frame(p2p::AsyncStream& stream, std::uint64_t cap) {
  return p2p::map_future(p2p::BoxFuture<IoResult<BudgetedFrame>>(std::make_unique<FrameReader>(stream, cap, nullptr, Bytes{})),
                         [](IoResult<BudgetedFrame> frame) -> IoResult<Bytes> {
                           // Without a budget the reservation stays empty, so dropping it and
                           // keeping the body loses nothing.
                           if (!frame) return tl::unexpected(frame.error());
                           return std::move(frame->body);
                         });
}

p2p::BoxFuture<IoResult<BudgetedFrame>> read_budgeted_frame(p2p::AsyncStream& stream, std::uint64_t cap,
                                                           std::shared_ptr<ReadBudget> budget, Bytes peer) {
  return std::make_unique<FrameReader>(stream, cap, std::move(budget), std::move(peer));
}

}  // namespace corvetail::core
