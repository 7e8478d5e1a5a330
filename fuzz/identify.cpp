// Identify frames as a peer's stream delivers them: the length prefix, the record, and the
// conversions into a complete identification and into a push. An accepted record must come
// back unchanged through our own encoder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <variant>

#include "p2p/protocols/identify/identify_frame.hpp"
#include "p2p/protocols/identify/identify_info.hpp"
#include "p2p/protocols/identify/identify_message.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvetail::p2p::identify;
  corvetail::ByteView input(data, size);

  auto scan = scan_frame(input);
  if (auto* frame = std::get_if<WholeFrame>(&scan)) {
    if (frame->record.size() > kMaxRecordSize || frame->consumed > size) std::abort();
    input = frame->record;
  }

  auto message = decode_identify_message(input);
  if (!message) return 0;
  auto again = decode_identify_message(encode_identify_message(*message));
  if (!again || *again != *message) std::abort();

  PushInfo push = PushInfo::from_message(*message);
  if (auto info = Info::from_message(*message)) {
    info->apply_push(push);
    (void)info->debug();
    (void)encode_identify_message(info->to_message());
  }
  (void)push.debug();
  return 0;
}
