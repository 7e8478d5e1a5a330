// Fuzzes the Lethe query response reader: a response read from the input must write back to bytes
// that read the same.
#include "core/node/lethe_query_codec.hpp"
#include "fuzz/node_codec_fuzzing.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const corvetail::core::LetheQueryCodec codec;
  corvetail::fuzzing::check_round_trip(
      corvetail::ByteView(data, size), [&](auto& s) { return codec.read_response(s); },
      [&](auto& s, auto m) { return codec.write_response(s, m); });
  return 0;
}
