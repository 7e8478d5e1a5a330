// Relay and hole-punching records as a peer sends them: framed, decoded as every record kind and
// read by every side that receives it. An accepted record must survive our own encoding
// unchanged, and no input may stop the program.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "p2p/protocols/dcutr/hole_punch_message.hpp"
#include "p2p/protocols/relay/relay_frame.hpp"
#include "p2p/protocols/relay/relay_reading.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvetail::p2p;
  const corvetail::ByteView input(data, size);

  corvetail::Bytes buffer(input.begin(), input.end());
  while (std::holds_alternative<relay::FrameBody>(relay::take_frame(buffer, relay::kMaxFrameBody))) {
  }

  if (auto hop = relay::decode_hop_body(input)) {
    auto again = relay::decode_hop_body(relay::encode_body(*hop));
    if (!again || *again != *hop) std::abort();
    (void)relay::read_hop_request(*hop);
    (void)relay::read_reserve_answer(*hop, 1'700'000'000);
    (void)relay::read_connect_answer(*hop);
  }
  if (auto stop = relay::decode_stop_body(input)) {
    auto again = relay::decode_stop_body(relay::encode_body(*stop));
    if (!again || *again != *stop) std::abort();
    (void)relay::read_stop_request(*stop);
    (void)relay::read_stop_answer(*stop);
  }
  if (auto punch = dcutr::decode_hole_punch(input)) {
    auto again = dcutr::decode_hole_punch(dcutr::encode_body(*punch));
    if (!again || *again != *punch) std::abort();
  }
  return 0;
}
