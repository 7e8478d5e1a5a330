#include "core/node/dir_sync_codec.hpp"

#include "core/node/wire_message.hpp"

namespace corvetail::core {
namespace {

using p2p::Context;
using p2p::PollIo;

class DirSyncRequestReader final : public WireMessageReader<DirSyncRequest> {
 public:
  using WireMessageReader::WireMessageReader;

 private:
  PollIo<bool> poll_field(Context& cx) override {
    return on_field(fields().poll_u64(cx), [&](std::uint64_t number) {
      message().number = number;
      return true;
    });
  }
};

class DirSyncResponseReader final : public WireMessageReader<DirSyncResponse> {
 public:
  using WireMessageReader::WireMessageReader;

 private:
  PollIo<bool> poll_field(Context& cx) override {
    return on_field(fields().poll_bytes(cx, kDirSyncResponseCap, "dir-sync response too large"), [&](Bytes d) {
      message().directory = std::move(d);
      return true;
    });
  }
};

}  // namespace

p2p::BoxFuture<p2p::IoResult<DirSyncRequest>> DirSyncCodec::read_request(p2p::AsyncStream& stream) const {
  return std::make_unique<DirSyncRequestReader>(stream);
}

p2p::BoxFuture<p2p::IoResult<DirSyncResponse>> DirSyncCodec::read_response(p2p::AsyncStream& stream) const {
  return std::make_unique<DirSyncResponseReader>(stream);
}

p2p::BoxFuture<p2p::IoResult<void>> DirSyncCodec::write_request(p2p::AsyncStream& stream,
                                                                DirSyncRequest request) const {
  return write_wire_message(stream, request, [](WireFieldWriter& out, const DirSyncRequest& r) { out.u64(r.number); });
}

p2p::BoxFuture<p2p::IoResult<void>> DirSyncCodec::write_response(p2p::AsyncStream& stream,
                                                                 DirSyncResponse response) const {
  return write_wire_message(stream, std::move(response),
                            [](WireFieldWriter& out, const DirSyncResponse& r) { out.bytes(r.directory); });
}

}  // namespace corvetail::core
