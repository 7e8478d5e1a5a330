/*
 * Reads and writes the two messages of the held protocol field by field. Each reader is a small
 * state machine: a step picks the next field, its handler checks and stores the value and moves
 * the step on, and only the handler of the closing proof yields true. The writers put the fields
 * out in the same order, so a change to one side has to be made to the other.
 */
#include "core/node/held_codec.hpp"

#include "core/node/wire_message.hpp"

namespace corvetail::core {
namespace {

using p2p::Context;
using p2p::IoErrorKind;
using p2p::IoResult;
using p2p::PollIo;

constexpr std::string_view kProofTooLong = "member_proof too long";

// Rounds up to whole bytes: 0 bits take 0 bytes, 8 take 1 and 9 take 2.
std::size_t bitmap_bytes(std::size_t bits) { return (bits + 7) / 8; }

class RequestReader final : public WireMessageReader<HeldRequest> {
 public:
  using WireMessageReader::WireMessageReader;

 private:
  PollIo<bool> poll_field(Context& cx) override {
    auto& request = message();
    switch (step_) {
      case Step::GroupId:
        return on_field(fields().poll_text(cx, kHeldGroupIdCap, kGroupIdRange), [&](std::string id) -> IoResult<bool> {
          // The cap given to the read bounds the length only from above, so the lower bound of 1
          // byte is enforced here.
          if (id.empty()) return p2p::io_fail(IoErrorKind::InvalidData, std::string(kGroupIdRange));
          request.group_id = std::move(id);
          step_ = Step::Count;
          return false;
        });
      case Step::Count:
        return on_field(fields().poll_count(cx, kHeldIdsCap, "too many send ids"), [&](std::uint32_t count) {
          count_ = count;
          // The count comes from the peer, but it has passed the cap by now, so this reserves room
          // for at most 1,000 ids.
          request.ids.reserve(count);
          // A request without ids must skip the id step: that step reads an id before it compares
          // sizes, so with a count of 0 it would take the proof for an id.
          step_ = count == 0 ? Step::Proof : Step::Id;
          return false;
        });
      case Step::Id:
        return on_field(fields().poll_text(cx, kHeldIdCap, kIdRange), [&](std::string id) -> IoResult<bool> {
          if (id.empty()) return p2p::io_fail(IoErrorKind::InvalidData, std::string(kIdRange));
          request.ids.push_back(std::move(id));
          if (request.ids.size() == count_) step_ = Step::Proof;
          return false;
        });
      default:  // Step::Proof
        return on_field(fields().poll_bytes(cx, kHeldProofCap, kProofTooLong), [&](Bytes proof) {
          request.member_proof = std::move(proof);
          return true;
        });
    }
  }

  static constexpr std::string_view kGroupIdRange = "group_id length out of range";
  static constexpr std::string_view kIdRange = "send id length out of range";
  enum class Step { GroupId, Count, Id, Proof };
  Step step_ = Step::GroupId;
  std::uint32_t count_ = 0;
};

class ResponseReader final : public WireMessageReader<HeldResponse> {
 public:
  using WireMessageReader::WireMessageReader;

 private:
  PollIo<bool> poll_field(Context& cx) override {
    auto& response = message();
    switch (step()) {
      case 0:
        return on_field(fields().poll_count(cx, kHeldIdsCap, "too many held bits"), [&](std::uint32_t count) {
          count_ = count;
          return next_step();
        });
      // The bitmap's length gives the count only to the nearest eight, hence `count_` from the
      // step before. With a count of 10, two bytes are read and 16 bits walked: bits 0 to 9 are
      // stored, and a set bit among 10 to 15 fails the read.
      case 1:
        return on_field(fields().poll_exact(cx, bitmap_bytes(count_)), [&](Bytes bits) -> IoResult<bool> {
          response.held.reserve(count_);
          for (std::size_t i = 0; i < bits.size() * 8; ++i) {
            // Bit 9, for example, is tested as 0x40 in byte 1.
            const bool set = (bits[i / 8] & (0x80 >> (i % 8))) != 0;
            if (i < count_) {
              response.held.push_back(set);
            } else if (set) {
              return p2p::io_fail(IoErrorKind::InvalidData, "held padding bits set");
            }
          }
          return next_step();
        });
      default:
        return on_field(fields().poll_bytes(cx, kHeldProofCap, kProofTooLong), [&](Bytes proof) {
          response.member_proof = std::move(proof);
          return true;
        });
    }
  }

  std::uint32_t count_ = 0;
};

}  // namespace

p2p::BoxFuture<IoResult<HeldRequest>> HeldCodec::read_request(p2p::AsyncStream& stream) const {
  return std::make_unique<RequestReader>(stream);
}

p2p::BoxFuture<IoResult<HeldResponse>> HeldCodec::read_response(p2p::AsyncStream& stream) const {
  return std::make_unique<ResponseReader>(stream);
}

p2p::BoxFuture<IoResult<void>> HeldCodec::write_request(p2p::AsyncStream& stream, HeldRequest request) const {
  return write_wire_message(stream, std::move(request), [](WireFieldWriter& out, const HeldRequest& r) {
    out.text(r.group_id);
    out.u32(static_cast<std::uint32_t>(r.ids.size()));
    for (const auto& id : r.ids) out.text(id);
    out.bytes(r.member_proof);
  });
}

p2p::BoxFuture<IoResult<void>> HeldCodec::write_response(p2p::AsyncStream& stream, HeldResponse response) const {
  return write_wire_message(stream, std::move(response), [](WireFieldWriter& out, const HeldResponse& r) {
    out.u32(static_cast<std::uint32_t>(r.held.size()));
    for (std::size_t byte = 0; byte < bitmap_bytes(r.held.size()); ++byte) {
      std::uint8_t packed = 0;
      // The second condition ends the last byte early and leaves its padding bits zero, which the
      // reader insists on. For 10 answers, byte 1 takes only bits 8 and 9, as 0x80 and 0x40.
      for (std::size_t bit = 0; bit < 8 && byte * 8 + bit < r.held.size(); ++bit) {
        if (r.held[byte * 8 + bit]) packed |= static_cast<std::uint8_t>(0x80 >> bit);
      }
      out.byte(packed);
    }
    out.bytes(r.member_proof);
  });
}

}  // namespace corvetail::core
