// A whole video from a peer: when it makes a plan, the layout read from its ftyp and moov boxes
// alone must rebuild the same init and, from each segment's own range, the same segments.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/media/hls_layout.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvetail;
  const ByteView file(data, size);
  const auto plan = core::build_hls_plan(file);
  if (!plan) return 0;
  const auto boxes = core::top_level_boxes(file);
  const auto ftyp = core::find_box(*boxes, "ftyp");
  const auto moov = core::find_box(*boxes, "moov");
  std::optional<core::BoxAt> ftyp_at;
  if (ftyp) ftyp_at = core::BoxAt{ftyp->start, core::box_bytes(file, *ftyp)};
  const auto layout = core::hls_layout_from_boxes(ftyp_at, core::BoxAt{moov->start, core::box_bytes(file, *moov)}, size);
  if (!layout || layout->segment_ranges.size() != plan->segments.size()) std::abort();
  Bytes boxes_bytes;
  if (ftyp_at) append(boxes_bytes, ftyp_at->bytes);
  append(boxes_bytes, core::box_bytes(file, *moov));
  if (core::hls_init_from_prefix(*layout, boxes_bytes) != plan->init) std::abort();
  for (std::size_t k = 0; k < plan->segments.size(); ++k) {
    const auto [start, end] = layout->segment_ranges[k];
    if (end < start || end > size) std::abort();  // the plan read every sample from the file
    const auto segment = core::build_hls_segment(*layout, k, file.subspan(start, end - start), start);
    if (!segment || segment->bytes != plan->segments[k].bytes) std::abort();
  }
  return 0;
}
