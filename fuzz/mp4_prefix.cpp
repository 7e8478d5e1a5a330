// The first bytes of a video a peer is still sending: whatever layout they give, the init and
// every segment built from them stay inside the bytes given, and fast-start keeps the length.
// The file's length is not known here: whatever its tables claim, a layout costs time in
// proportion to its samples.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "core/media/faststart.hpp"
#include "core/media/hls_layout.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvetail;
  const ByteView bytes(data, size);
  core::mp4_video_dimensions(bytes);
  Bytes copy(bytes.begin(), bytes.end());
  core::rewrite_faststart(copy);
  if (copy.size() != size) std::abort();

  const auto layout = core::parse_mp4_prefix(bytes, std::numeric_limits<std::uint64_t>::max());
  if (!layout) return 0;
  if (core::hls_needed_bytes(*layout) > size) std::abort();
  core::hls_init_from_prefix(*layout, bytes);
  for (std::size_t k = 0; k < layout->segment_ranges.size() && k < 64; ++k) {
    const auto segment = core::build_hls_segment(*layout, k, bytes, 0);
    if (segment && segment->index != k) std::abort();
  }
  return 0;
}
