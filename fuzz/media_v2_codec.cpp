// Fuzzes the media transfer codec, version 2: requests and responses read from the input must
// write back to bytes that read the same.
#include "core/media/media_v2_codec.hpp"
#include "fuzz/node_codec_fuzzing.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  corvetail::fuzzing::fuzz_codec<corvetail::core::MediaV2Codec>(corvetail::ByteView(data, size));
  return 0;
}
