// Fuzzes the reconciliation envelope and its rows: a request or response that reads must write
// back to bytes that read the same, and rows must be taken apart or refused without fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/recon/recon_envelope.hpp"

using namespace corvetail;
using namespace corvetail::core::recon;

namespace {

template <class Decode, class Encode>
void round_trip(ByteView input, Decode decode, Encode encode) {
  auto read = decode(input);
  if (!read) return;
  auto written = encode(*read);
  // Unknown operations and outcomes are read but never written.
  if (!written) return;
  if (decode(*written) != read) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ByteView input(data, size);
  round_trip(input, decode_request, encode_request);
  round_trip(input, decode_response, encode_response);
  (void)decode_rows(input, size % 600);
  return 0;
}
