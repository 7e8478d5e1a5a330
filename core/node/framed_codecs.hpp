#pragma once
// The request-response codecs of the store and reconciliation protocols: one framed
// protocol-buffer envelope per direction (frame_io.hpp), with per-direction caps and a read
// budget for inbound requests shared by every copy of one codec. A copy made with `for_peer`
// reads on behalf of that peer, and the budget keeps any one peer to a quarter of it; a copy
// without a peer is held to the whole budget only.
#include <memory>
#include <string>

#include "core/node/frame_io.hpp"
#include "core/node/store_wire.hpp"
#include "core/recon/recon_envelope.hpp"
#include "p2p/identity/peer_id.hpp"

namespace corvetail::core {

/// The store protocol's envelopes with their limits; failures read "sobre del almacén mal formado: {}".
struct StoreEnvelope {
  using Request = store_wire::StoreOp;
  using Response = store_wire::StoreReply;
  static constexpr std::uint64_t kRequestCap = 2'101'248;
  static constexpr std::uint64_t kResponseCap = 1'703'936;
  static constexpr std::uint64_t kBudgetBytes = 33'554'432;
  static p2p::IoResult<Request> decode_request(ByteView body);
  static p2p::IoResult<Response> decode_response(ByteView body);
  static p2p::IoResult<Bytes> encode_request(const Request& request);
  static p2p::IoResult<Bytes> encode_response(const Response& response);
};

/// The reconciliation protocol's envelopes with their limits; failures carry the envelope's own text.
struct ReconEnvelope {
  using Request = recon::Request;
  using Response = recon::Response;
  static constexpr std::uint64_t kRequestCap = recon::kRequestMax;
  static constexpr std::uint64_t kResponseCap = recon::kResponseMax;
  static constexpr std::uint64_t kBudgetBytes = 16'777'216;
  static p2p::IoResult<Request> decode_request(ByteView body);
  static p2p::IoResult<Response> decode_response(ByteView body);
  static p2p::IoResult<Bytes> encode_request(const Request& request);
  static p2p::IoResult<Bytes> encode_response(const Response& response);
};

template <class Envelope>
class FramedCodec {
 public:
  using Request = typename Envelope::Request;
  using Response = typename Envelope::Response;

  FramedCodec() : budget_(std::make_shared<ReadBudget>(Envelope::kBudgetBytes)) {}
  explicit FramedCodec(std::shared_ptr<ReadBudget> budget) : budget_(std::move(budget)) {}

  /// A copy that reads requests on behalf of `peer`, sharing this codec's budget.
  FramedCodec for_peer(const p2p::PeerId& peer) const {
    FramedCodec copy = *this;
    copy.peer_ = peer.to_bytes();
    return copy;
  }

  p2p::BoxFuture<p2p::IoResult<Request>> read_request(const std::string&, p2p::AsyncStream& io) {
    return p2p::map_future(read_budgeted_frame(io, Envelope::kRequestCap, budget_, peer_),
                           [](p2p::IoResult<BudgetedFrame> frame) -> p2p::IoResult<Request> {
                             if (!frame) return tl::unexpected(frame.error());
                             // The reservation goes back as `frame` goes away, after decoding.
                             return Envelope::decode_request(frame->body);
                           });
  }

  p2p::BoxFuture<p2p::IoResult<Response>> read_response(const std::string&, p2p::AsyncStream& io) {
    return p2p::map_future(read_frame(io, Envelope::kResponseCap), [](p2p::IoResult<Bytes> body) -> p2p::IoResult<Response> {
      if (!body) return tl::unexpected(body.error());
      return Envelope::decode_response(*body);
    });
  }

  p2p::BoxFuture<p2p::IoResult<void>> write_request(const std::string&, p2p::AsyncStream& io, Request request) {
    return write_encoded(io, Envelope::encode_request(request));
  }

  p2p::BoxFuture<p2p::IoResult<void>> write_response(const std::string&, p2p::AsyncStream& io, Response response) {
    return write_encoded(io, Envelope::encode_response(response));
  }

  const std::shared_ptr<ReadBudget>& budget() const { return budget_; }

 private:
  static p2p::BoxFuture<p2p::IoResult<void>> write_encoded(p2p::AsyncStream& io, p2p::IoResult<Bytes> encoded) {
    if (!encoded) return p2p::ready_future<p2p::IoResult<void>>(tl::unexpected(encoded.error()));
    return write_frame(io, std::move(*encoded));
  }

  std::shared_ptr<ReadBudget> budget_;
  Bytes peer_;
};

using StoreCodec = FramedCodec<StoreEnvelope>;
using ReconCodec = FramedCodec<ReconEnvelope>;

}  // namespace corvetail::core
