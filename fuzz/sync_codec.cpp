// Fuzzes the history sync codec: requests and responses read from the input must write back
// to bytes that read the same, and the record lists it carries must unpack without fault.
#include "core/node/sync_codec.hpp"
#include "core/node/sync_payload_lists.hpp"
#include "fuzz/node_codec_fuzzing.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  corvetail::ByteView input(data, size);
  corvetail::fuzzing::fuzz_codec<corvetail::core::HistorySyncCodec>(input);
  (void)corvetail::core::unpack_messages(input);
  (void)corvetail::core::unpack_likes(input);
  (void)corvetail::core::unpack_reports(input);
  (void)corvetail::core::unpack_key_events(input);
  (void)corvetail::core::unpack_deletions(input);
  return 0;
}
