// Fuzzes the held codec: requests and responses read from the input must write back to bytes
// that read the same.
#include "core/node/held_codec.hpp"
#include "fuzz/node_codec_fuzzing.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  corvetail::fuzzing::fuzz_codec<corvetail::core::HeldCodec>(corvetail::ByteView(data, size));
  return 0;
}
