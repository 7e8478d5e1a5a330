// Reachability-probe records as a peer sends them: decoded as a dial request and as a dial
// response. An accepted record must survive our own encoding unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "p2p/protocols/autonat/autonat_message.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvetail::p2p::autonat;
  const corvetail::ByteView input(data, size);

  if (auto request = decode_dial_request(input)) {
    auto again = decode_dial_request(encode_dial_request(*request));
    if (!again || *again != *request) std::abort();
  }
  if (auto response = decode_dial_response(input)) {
    auto again = decode_dial_response(encode_dial_response(*response));
    if (!again || *again != *response) std::abort();
  }
  return 0;
}
