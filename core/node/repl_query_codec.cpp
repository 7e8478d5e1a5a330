/*
 * Reads and writes the two messages of the replica query, one field after another. Each read
 * returns a future that owns its reader, which keeps the partly filled message and its position
 * between polls. The writers put fields out in the order the readers expect, so both sides must
 * change together.
 */
#include "core/node/repl_query_codec.hpp"

#include "core/node/sync_codec.hpp"
#include "core/node/wire_message.hpp"

namespace corvetail::core {
namespace {

using p2p::Context;
using p2p::PollIo;

class ReplQueryRequestReader final : public WireMessageReader<ReplQueryRequest> {
 public:
  using WireMessageReader::WireMessageReader;

 private:
  // The group id is the whole request, so its callback returns true at once instead of moving to
  // another step. The cap bounds how long an id the sender can make this side accept.
  PollIo<bool> poll_field(Context& cx) override {
    return on_field(fields().poll_text(cx, kSyncGroupIdCap, "group_id too long"), [&](std::string id) {
      message().group_id = std::move(id);
      return true;
    });
  }
};

class ReplQueryResponseReader final : public WireMessageReader<ReplQueryResponse> {
 public:
  using WireMessageReader::WireMessageReader;

 private:
  PollIo<bool> poll_field(Context& cx) override {
    auto& out = message();
    // The step outlives a single poll, so a read that has to wait resumes at the field it was on.
    // Steps 0 to 2 end in next_step(), and the last one returns true.
    switch (step()) {
      case 0:
        return on_field(fields().poll_flag(cx), [&](bool has) {
          out.has_group = has;
          return next_step();
        });
      case 1:
        return on_field(fields().poll_u64(cx), [&](std::uint64_t n) {
          out.message_count = n;
          return next_step();
        });
      case 2:
        return on_field(fields().poll_u64(cx), [&](std::uint64_t n) {
          out.replication = n;
          return next_step();
        });
      default:
        return on_field(fields().poll_flag(cx), [&](bool syncing) {
          out.syncing = syncing;
          return true;
        });
    }
  }
};

}  // namespace

p2p::BoxFuture<p2p::IoResult<ReplQueryRequest>> ReplQueryCodec::read_request(p2p::AsyncStream& stream) const {
  return std::make_unique<ReplQueryRequestReader>(stream);
}

p2p::BoxFuture<p2p::IoResult<ReplQueryResponse>> ReplQueryCodec::read_response(p2p::AsyncStream& stream) const {
  return std::make_unique<ReplQueryResponseReader>(stream);
}

p2p::BoxFuture<p2p::IoResult<void>> ReplQueryCodec::write_request(p2p::AsyncStream& stream,
                                                                  ReplQueryRequest request) const {
  return write_wire_message(stream, std::move(request),
                            [](WireFieldWriter& out, const ReplQueryRequest& r) { out.text(r.group_id); });
}

p2p::BoxFuture<p2p::IoResult<void>> ReplQueryCodec::write_response(p2p::AsyncStream& stream,
                                                                   ReplQueryResponse response) const {
  // The fields take 1 + 8 + 8 + 1 = 18 bytes and carry no tags. Swapping the two u64 values would
  // still parse, with the numbers exchanged.
  return write_wire_message(stream, response, [](WireFieldWriter& out, const ReplQueryResponse& r) {
    out.flag(r.has_group);
    out.u64(r.message_count);
    out.u64(r.replication);
    out.flag(r.syncing);
  });
}

}  // namespace corvetail::core
