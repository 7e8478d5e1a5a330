// Fuzzes the store protocol's envelopes: a request or response that reads must write back to
// bytes that read the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/node/store_wire.hpp"

using namespace corvetail;
using namespace corvetail::core::store_wire;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ByteView input(data, size);
  if (auto op = decode_store_request(input)) {
    if (auto written = encode_store_request(*op); written && decode_store_request(*written) != op) std::abort();
  }
  if (auto reply = decode_store_response(input)) {
    if (auto written = encode_store_response(*reply); written && decode_store_response(*written) != reply) std::abort();
  }
  return 0;
}
