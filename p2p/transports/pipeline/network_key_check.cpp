/*
 * Holds back the first 20 bytes of a stream until they prove to be the expected header, then
 * replays them to the reader. Reads go through poll_check until it succeeds, then drain the stored
 * bytes, and after that reach the inner stream directly.
 */
#include "p2p/transports/pipeline/network_key_check.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstring>

#include "p2p/core/log_budget.hpp"
#include "p2p/identity/peer_id_format.hpp"
#include "p2p/multistream_select/protocol.hpp"

// Lines that peers can trigger at will are held to a budget.
namespace {
corvetail::p2p::LogBudget other_key_log{"[libp2p_pnet]", "other network key"};
}  // namespace

namespace corvetail::p2p {

namespace {

std::array<std::uint8_t, NetworkKeyCheck::kExpectedSize> framed_header() {
  static_assert(kMultistreamHeader.size() + 2 == NetworkKeyCheck::kExpectedSize);
  std::array<std::uint8_t, NetworkKeyCheck::kExpectedSize> bytes{};
  // The length counts the 18 header characters and the newline, giving 19. With the length byte
  // itself that makes 20 in total.
  bytes[0] = static_cast<std::uint8_t>(kMultistreamHeader.size() + 1);
  std::memcpy(bytes.data() + 1, kMultistreamHeader.data(), kMultistreamHeader.size());
  bytes.back() = '\n';
  return bytes;
}

}  // namespace

PollIo<void> NetworkKeyCheck::poll_check(Context& cx) {
  while (received_ < kExpectedSize) {
    // Asks only for what is still missing, so nothing past the header is taken from the inner
    // stream. received_ keeps the progress when a read is pending.
    auto got = inner_->poll_read(cx, MutableByteSpan(first_.data() + received_, kExpectedSize - received_));
    if (got.is_pending()) return pending;
    if (!got->has_value()) return IoResult<void>(tl::unexpected(std::move(got->error())));
    if (**got == 0) return IoResult<void>(tl::unexpected(IoError(IoErrorKind::UnexpectedEof)));
    received_ += **got;
  }
  // checked_ stays false on a mismatch, so a later read compares the same bytes and fails again.
  if (first_ != framed_header()) {
    if (other_key_log.allow()) spdlog::warn("[libp2p_pnet] peer uses another network key");
    return IoResult<void>(tl::unexpected(IoError(IoErrorKind::InvalidData, "peer uses another network key")));
  }
  checked_ = true;
  return IoResult<void>{};
}

PollIo<std::size_t> NetworkKeyCheck::poll_read(Context& cx, MutableByteSpan buffer) {
  if (!checked_) {
    auto checked = poll_check(cx);
    if (checked.is_pending()) return pending;
    if (!checked->has_value()) return IoResult<std::size_t>(tl::unexpected(std::move(checked->error())));
  }
  // A small buffer gets the header in pieces: a 1-byte read returns the length, and the next
  // continues at offset 1. Stored and fresh bytes are never combined in one read.
  if (handed_on_ < kExpectedSize) {
    std::size_t count = std::min(buffer.size(), kExpectedSize - handed_on_);
    std::memcpy(buffer.data(), first_.data() + handed_on_, count);
    handed_on_ += count;
    return IoResult<std::size_t>(count);
  }
  return inner_->poll_read(cx, buffer);
}

}  // namespace corvetail::p2p
