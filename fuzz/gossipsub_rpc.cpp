// Feeds arbitrary bytes to the gossip frame codec and the RPC record decoder:
// every input must fail cleanly or decode to records that re-encode and decode
// to the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "p2p/protocols/gossipsub/gossip_codec.hpp"

using namespace corvetail;
using namespace corvetail::p2p::gossipsub;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ByteView input(data, size);
  if (auto rpc = proto::gossipsub_decode_rpc(input)) {
    Bytes again;
    proto::gossipsub_encode_rpc(*rpc, again);
    if (again.size() != proto::encoded_len(*rpc)) std::abort();
    auto round = proto::gossipsub_decode_rpc(again);
    if (!round || !(*round == *rpc)) std::abort();
  }

  for (auto mode : {ValidationMode::RequireSignature, ValidationMode::Anonymous}) {
    const GossipCodec codec(1 << 16, mode);
    Bytes buffer(input.begin(), input.end());
    for (;;) {
      auto frame = codec.decode(buffer);
      if (!frame || !*frame) break;
    }
  }
  return 0;
}
