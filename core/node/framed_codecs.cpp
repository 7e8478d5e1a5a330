/*
 * The store and reconciliation envelopes report errors in their own types, which are turned here
 * into the I/O results that FramedCodec's futures carry. Decoding failures become InvalidData and
 * encoding failures InvalidInput, so the kind tells bad bytes from the peer apart from a message
 * this node could not encode.
 */
#include "core/node/framed_codecs.hpp"

namespace corvetail::core {

namespace {

using p2p::IoErrorKind;

// Serves both directions, so the malformed-envelope prefix also appears on encoding errors; `kind`
// tells them apart.
template <class T>
p2p::IoResult<T> from_store(Result<T> result, IoErrorKind kind) {
  if (!result) return p2p::io_fail(kind, "sobre del almacén mal formado: " + result.error().message);
  return std::move(*result);
}

template <class T>
p2p::IoResult<T> from_recon(ReconResult<T> result, IoErrorKind kind) {
  if (!result) return p2p::io_fail(kind, result.error().display());
  return std::move(*result);
}

}  // namespace

p2p::IoResult<StoreEnvelope::Request> StoreEnvelope::decode_request(ByteView body) {
  return from_store(store_wire::decode_store_request(body), IoErrorKind::InvalidData);
}
p2p::IoResult<StoreEnvelope::Response> StoreEnvelope::decode_response(ByteView body) {
  return from_store(store_wire::decode_store_response(body), IoErrorKind::InvalidData);
}
// FramedCodec encodes before it builds the frame, so an error here leaves the stream unwritten.
p2p::IoResult<Bytes> StoreEnvelope::encode_request(const Request& request) {
  return from_store(store_wire::encode_store_request(request), IoErrorKind::InvalidInput);
}
p2p::IoResult<Bytes> StoreEnvelope::encode_response(const Response& response) {
  return from_store(store_wire::encode_store_response(response), IoErrorKind::InvalidInput);
}

p2p::IoResult<ReconEnvelope::Request> ReconEnvelope::decode_request(ByteView body) {
  return from_recon(recon::decode_request(body), IoErrorKind::InvalidData);
}
p2p::IoResult<ReconEnvelope::Response> ReconEnvelope::decode_response(ByteView body) {
  return from_recon(recon::decode_response(body), IoErrorKind::InvalidData);
}
p2p::IoResult<Bytes> ReconEnvelope::encode_request(const Request& request) {
  return from_recon(recon::encode_request(request), IoErrorKind::InvalidInput);
}
p2p::IoResult<Bytes> ReconEnvelope::encode_response(const Response& response) {
  return from_recon(recon::encode_response(response), IoErrorKind::InvalidInput);
}

}  // namespace corvetail::core
