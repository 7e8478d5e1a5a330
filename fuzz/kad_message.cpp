// Kademlia frames as a peer sends them, read as requests and as responses. The frame reader
// must consume or wait, never loop or crash, and an accepted message must survive our own
// encoding unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "p2p/protocols/kad/codec.hpp"

namespace {

const corvetail::p2p::Instant kNow = corvetail::p2p::Instant{} + std::chrono::hours(1);

template <class Decode, class Encode>
void check_round_trip(corvetail::ByteView body, Decode decode, Encode encode) {
  auto message = decode(body, kNow);
  if (!message) return;
  auto again = decode(encode(*message, kNow), kNow);
  if (!again || *again != *message) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvetail::p2p::kad;
  const corvetail::ByteView input(data, size);
  check_round_trip(input, decode_request, encode_request);
  check_round_trip(input, decode_response, encode_response);

  const KadCodec codec(256);
  corvetail::Bytes buffer(input.begin(), input.end());
  while (!buffer.empty()) {
    const std::size_t before = buffer.size();
    auto frame = codec.decode_request(buffer, kNow);
    if (!frame || !*frame) break;
    if (buffer.size() >= before) std::abort();
  }
  return 0;
}
