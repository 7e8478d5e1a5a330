/*
 * Turns nerve sync requests and responses into bytes on a substream and back. Requests go through
 * HistorySyncCodec unchanged. A response is written field by field from a ResponseOnWire and read
 * by NerveSyncResponseReader, whose numbered steps take the fields in the same order, so a change
 * to one side needs the matching change to the other. The media ids cross as one text, made by
 * join_cids and taken apart by split_cids.
 */
#include "core/node/nerve_sync_codec.hpp"

#include "core/node/wire_message.hpp"

namespace corvetail::core {
namespace {

using p2p::Context;
using p2p::IoResult;
using p2p::PollIo;

/// The ids between newlines; empty pieces are dropped, nothing else is trimmed.
std::vector<std::string> split_cids(std::string_view joined) {
  std::vector<std::string> cids;
  // For "a\n\nb\n" the passes yield "a", nothing, then "b"; the closing newline leaves nothing to
  // read, so the result holds two ids.
  while (!joined.empty()) {
    auto end = joined.find('\n');
    auto piece = joined.substr(0, end);
    if (!piece.empty()) cids.emplace_back(piece);
    // npos + 1 wraps to 0, so without this break the last piece would be read again without end.
    if (end == std::string_view::npos) break;
    joined.remove_prefix(end + 1);
  }
  return cids;
}

// An id must not contain a newline, or split_cids returns it as two; empty ids do not survive the
// round trip.
std::string join_cids(const std::vector<std::string>& cids) {
  std::string joined;
  for (const auto& cid : cids) {
    if (!joined.empty()) joined += '\n';
    joined += cid;
  }
  return joined;
}

class NerveSyncResponseReader final : public WireMessageReader<NerveSyncResponse> {
 public:
  using WireMessageReader::WireMessageReader;

 private:
  PollIo<bool> poll_field(Context& cx) override {
    auto& response = message();
    switch (step()) {
      case 0:
        return on_field(fields().poll_flag(cx), [&](bool flag) {
          response.flag = flag;
          return next_step();
        });
      case 1:
        return on_field(fields().poll_u64(cx), [&](std::uint64_t number) {
          response.number = number;
          return next_step();
        });
      case 2:
        return on_field(fields().poll_text(cx, kSyncNameCap, "name too long"), [&](std::string name) {
          response.name = std::move(name);
          return next_step();
        });
      case 3:
        return on_field(fields().poll_text(cx, kSyncDescriptionCap, "description too long"), [&](std::string text) {
          response.description = std::move(text);
          return next_step();
        });
      case 4:
        return on_field(fields().poll_text(cx, kNerveMediaCidsCap, "media cids too large"), [&](std::string cids) {
          response.media_cids = split_cids(cids);
          return next_step();
        });
      default:
        // Reads to the end of the stream, so it has to stay the last step: a field placed after it
        // would be swallowed into the messages.
        return on_field(fields().poll_to_end(cx, kNerveMessagesCap, "nerve sync response too large"),
                        [&](Bytes messages) {
                          response.messages = std::move(messages);
                          return true;
                        });
    }
  }
};

// Keeps the joined text beside the response, so the field writer, which captures nothing, reaches
// both through its one argument.
struct ResponseOnWire {
  NerveSyncResponse response;
  std::string joined_cids;
};

}  // namespace

p2p::BoxFuture<IoResult<NerveSyncRequest>> NerveSyncCodec::read_request(p2p::AsyncStream& stream) const {
  return HistorySyncCodec{}.read_request(stream);
}

p2p::BoxFuture<IoResult<NerveSyncResponse>> NerveSyncCodec::read_response(p2p::AsyncStream& stream) const {
  return std::make_unique<NerveSyncResponseReader>(stream);
}

p2p::BoxFuture<IoResult<void>> NerveSyncCodec::write_request(p2p::AsyncStream& stream,
                                                             NerveSyncRequest request) const {
  return HistorySyncCodec{}.write_request(stream, std::move(request));
}

p2p::BoxFuture<IoResult<void>> NerveSyncCodec::write_response(p2p::AsyncStream& stream,
                                                              NerveSyncResponse response) const {
  // Joined before the response is moved into the wire value; afterwards media_cids would be moved
  // from.
  auto joined = join_cids(response.media_cids);
  return write_wire_message(stream, ResponseOnWire{std::move(response), std::move(joined)},
                            [](WireFieldWriter& out, const ResponseOnWire& wire) {
                              out.flag(wire.response.flag);
                              out.u64(wire.response.number);
                              out.text(wire.response.name);
                              out.text(wire.response.description);
                              out.text(wire.joined_cids);
                              out.raw(wire.response.messages);
                            });
}

}  // namespace corvetail::core
