#include "core/node/pin_request_codec.hpp"

#include <array>

#include "core/node/wire_message.hpp"

namespace corvetail::core {
namespace {

using p2p::Context;
using p2p::PollIo;

class PinRequestReader final : public WireMessageReader<PinRequest> {
 public:
  using WireMessageReader::WireMessageReader;

 private:
  PollIo<bool> poll_field(Context& cx) override {
    if (step() == 0) {
      return on_field(fields().poll_text(cx, kPinCidCap, "cid too long"), [&](std::string cid) {
        message().cid = std::move(cid);
        return next_step();
      });
    }
    return on_field(fields().poll_u32(cx), [&](std::uint32_t health) {
      message().health = health;
      return true;
    });
  }
};

class StatusReader final : public WireMessageReader<std::uint8_t> {
 public:
  using WireMessageReader::WireMessageReader;

 private:
  PollIo<bool> poll_field(Context& cx) override {
    return on_field(fields().poll_byte(cx), [&](std::uint8_t status) {
      message() = status;
      return true;
    });
  }
};

}  // namespace

std::string_view pin_status_name(std::uint8_t status) {
  static constexpr std::array<std::string_view, 4> kNames = {"Accepted", "AlreadyStored", "Rejected", "Queued"};
  return status < kNames.size() ? kNames[status] : "Unknown";
}

p2p::BoxFuture<p2p::IoResult<PinRequest>> PinRequestCodec::read_request(p2p::AsyncStream& stream) const {
  return std::make_unique<PinRequestReader>(stream);
}

p2p::BoxFuture<p2p::IoResult<std::uint8_t>> PinRequestCodec::read_response(p2p::AsyncStream& stream) const {
  return std::make_unique<StatusReader>(stream);
}

p2p::BoxFuture<p2p::IoResult<void>> PinRequestCodec::write_request(p2p::AsyncStream& stream,
                                                                   PinRequest request) const {
  return write_wire_message(stream, std::move(request), [](WireFieldWriter& out, const PinRequest& r) {
    out.text(r.cid);
    out.u32(r.health);
  });
}

p2p::BoxFuture<p2p::IoResult<void>> PinRequestCodec::write_response(p2p::AsyncStream& stream,
                                                                    std::uint8_t status) const {
  return write_wire_message(stream, status, [](WireFieldWriter& out, std::uint8_t s) { out.byte(s); });
}

}  // namespace corvetail::core
