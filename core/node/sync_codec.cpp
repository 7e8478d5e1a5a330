#include "core/node/sync_codec.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <memory>

#include "core/node/sync_payload_lists.hpp"
#include "core/node/wire_message.hpp"
#include "p2p/core/log_budget.hpp"

namespace corvetail::core {
namespace {

// Lines that other peers can trigger at will are held to a budget.
p2p::LogBudget withdrawals_log{"[SYNC]", "withdrawal list"};

using p2p::Context;
using p2p::IoResult;
using p2p::pending;
using p2p::Poll;

class RequestReader final : public WireMessageReader<HistorySyncRequest> {
 public:
  using WireMessageReader::WireMessageReader;

 private:
  p2p::PollIo<bool> poll_field(Context& cx) override {
    switch (step()) {
      case 0:
        return on_field(fields().poll_text(cx, kSyncGroupIdCap, "group_id too long"), [&](std::string text) {
          message().group_id = std::move(text);
          return next_step();
        });
      case 1:
        return on_field(fields().poll_u64(cx), [&](std::uint64_t after) {
          message().after_ts = after;
          return next_step();
        });
      case 2:
      case 4:
        // An older asker closes after after_ts, or after after_id.
        return on_field(fields().poll_more(cx), [&](bool more) { return more ? next_step() : true; });
      case 3:
        return on_field(fields().poll_text(cx, kSyncAfterIdCap, "after_id too long"), [&](std::string id) {
          // Empty: a proof follows a request that names no row.
          if (!id.empty()) message().after_id = std::move(id);
          return next_step();
        });
      default:
        return on_field(fields().poll_bytes(cx, kSyncMemberProofCap, "member_proof too long"), [&](Bytes proof) {
          message().member_proof = std::move(proof);
          return true;
        });
    }
  }
};

class ResponseReader final : public p2p::Future<IoResult<HistorySyncResponse>> {
 public:
  explicit ResponseReader(p2p::AsyncStream& stream) : fields_(stream) {}

  Poll<IoResult<HistorySyncResponse>> poll(Context& cx) override {
    while (true) {
      switch (step_) {
        case Step::Name: {
          auto got = fields_.poll_text(cx, kSyncNameCap, "name too long");
          if (got.is_pending()) return pending;
          auto text = got.take();
          if (!text) return tl::unexpected(text.error());
          response_.name = std::move(*text);
          step_ = Step::Description;
          break;
        }
        case Step::Description: {
          auto got = fields_.poll_text(cx, kSyncDescriptionCap, "description too long");
          if (got.is_pending()) return pending;
          auto text = got.take();
          if (!text) return tl::unexpected(text.error());
          response_.description = std::move(*text);
          step_ = Step::Messages;
          break;
        }
        case Step::Messages: {
          auto got = fields_.poll_bytes(cx, kSyncListCap, "messages data too large");
          if (got.is_pending()) return pending;
          auto bytes = got.take();
          if (!bytes) return tl::unexpected(bytes.error());
          response_.messages = std::move(*bytes);
          step_ = Step::Likes;
          break;
        }
        case Step::Likes:
          if (poll_trailing_list(cx, response_.likes).is_pending()) return pending;
          step_ = Step::Reports;
          break;
        case Step::Reports:
          if (poll_trailing_list(cx, response_.reports).is_pending()) return pending;
          step_ = Step::Total;
          break;
        case Step::Total: {
          auto got = fields_.poll_u64(cx);
          if (got.is_pending()) return pending;
          if (auto total = got.take()) response_.total = *total;
          step_ = Step::HasMore;
          break;
        }
        case Step::HasMore: {
          auto got = fields_.poll_flag(cx);
          if (got.is_pending()) return pending;
          if (auto more = got.take()) response_.has_more = *more;
          step_ = Step::KeyEvents;
          break;
        }
        case Step::KeyEvents:
          if (poll_trailing_list(cx, response_.key_events).is_pending()) return pending;
          step_ = Step::Keyed;
          break;
        case Step::Keyed: {
          auto got = fields_.poll_flag(cx);
          if (got.is_pending()) return pending;
          if (auto keyed = got.take()) response_.keyed = *keyed;
          step_ = Step::Deletions;
          break;
        }
        case Step::Deletions:
          if (poll_withdrawals(cx).is_pending()) return pending;
          if (cut_short_) return std::move(response_);
          step_ = Step::People;
          break;
        case Step::People:
          if (poll_trailing_list(cx, response_.people).is_pending()) return pending;
          step_ = Step::MemberProof;
          break;
        case Step::MemberProof:
          if (poll_trailing_list(cx, response_.member_proof, kSyncMemberProofCap).is_pending()) return pending;
          return std::move(response_);
      }
    }
  }

 private:
  enum class Step {
    Name, Description, Messages, Likes, Reports, Total, HasMore, KeyEvents, Keyed, Deletions, People, MemberProof
  };

  // A trailing list that is empty, over its cap or cut short stays absent; its failure
  // is not the response's.
  Poll<void> poll_trailing_list(Context& cx, Bytes& out, std::uint32_t cap = kSyncListCap) {
    if (!trailing_length_) {
      auto got = fields_.poll_u32(cx);
      if (got.is_pending()) return pending;
      auto length = got.take();
      if (!length || *length == 0 || *length > cap) return p2p::ready;
      trailing_length_ = *length;
    }
    auto got = fields_.poll_exact(cx, *trailing_length_);
    if (got.is_pending()) return pending;
    trailing_length_.reset();
    if (auto bytes = got.take()) out = std::move(*bytes);
    return p2p::ready;
  }

  // The withdrawal list over its cap keeps the whole records its first `kSyncListCap` bytes
  // hold, genuine ones among them, and the answer ends there: nothing past the cut is read.
  Poll<void> poll_withdrawals(Context& cx) {
    if (!trailing_length_) {
      auto got = fields_.poll_u32(cx);
      if (got.is_pending()) return pending;
      auto length = got.take();
      if (!length || *length == 0) return p2p::ready;
      trailing_length_ = *length;
    }
    const std::uint32_t length = *trailing_length_;
    auto got = fields_.poll_exact(cx, std::min(length, kSyncListCap));
    if (got.is_pending()) return pending;
    trailing_length_.reset();
    auto bytes = got.take();
    if (!bytes) return p2p::ready;
    if (length > kSyncListCap) {
      cut_short_ = true;
      bytes->resize(whole_frames_length(*bytes));
      if (withdrawals_log.allow()) {
        spdlog::warn("[SYNC] una página trae {} bytes de retiradas, más que el tope de {}: se toman las que caben "
                     "({} bytes)",
                     length, kSyncListCap, bytes->size());
      }
    }
    response_.deletions = std::move(*bytes);
    return p2p::ready;
  }

  WireFieldReader fields_;
  HistorySyncResponse response_;
  Step step_ = Step::Name;
  std::optional<std::uint32_t> trailing_length_;
  bool cut_short_ = false;
};

void fill_request(WireFieldWriter& out, const HistorySyncRequest& request) {
  out.text(request.group_id);
  out.u64(request.after_ts);
  if (!request.member_proof.empty()) {
    out.text(request.after_id ? *request.after_id : std::string_view());
    out.bytes(request.member_proof);
  } else if (request.after_id) {
    out.text(*request.after_id);
  }
}

void fill_response(WireFieldWriter& out, const HistorySyncResponse& response) {
  out.text(response.name);
  out.text(response.description);
  out.bytes(response.messages);
  out.bytes(response.likes);
  out.bytes(response.reports);
  out.u64(response.total);
  out.flag(response.has_more);
  out.bytes(response.key_events);
  out.flag(response.keyed);
  const bool proof = !response.member_proof.empty();
  if (!response.deletions.empty() || !response.people.empty() || proof) out.bytes(response.deletions);
  if (!response.people.empty() || proof) out.bytes(response.people);
  if (proof) out.bytes(response.member_proof);
}

}  // namespace

p2p::BoxFuture<IoResult<HistorySyncRequest>> HistorySyncCodec::read_request(p2p::AsyncStream& stream) const {
  return std::make_unique<RequestReader>(stream);
}

p2p::BoxFuture<IoResult<HistorySyncResponse>> HistorySyncCodec::read_response(p2p::AsyncStream& stream) const {
  return std::make_unique<ResponseReader>(stream);
}

p2p::BoxFuture<IoResult<void>> HistorySyncCodec::write_request(p2p::AsyncStream& stream,
                                                               HistorySyncRequest request) const {
  return write_wire_message(stream, std::move(request), fill_request);
}

p2p::BoxFuture<IoResult<void>> HistorySyncCodec::write_response(p2p::AsyncStream& stream,
                                                                HistorySyncResponse response) const {
  return write_wire_message(stream, std::move(response), fill_response);
}

}  // namespace corvetail::core
