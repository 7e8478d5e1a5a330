// Fuzzes the range-set message decoder and both sides of the engine: a message that decodes
// must encode back to the same bytes with the size the size functions predict; any input must
// be answered or refused by a responder, and taken or refused by a waiting requester, without
// fault, and every answer must decode and stay under its cap.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/recon/recon_engine.hpp"

using namespace corvetail;
using namespace corvetail::core;

namespace {

const std::vector<ReconItem>& local_items() {
  static const std::vector<ReconItem> items = [] {
    std::vector<ReconItem> out;
    for (std::uint64_t i = 0; i < 100; ++i) out.push_back({i * 3, {static_cast<std::uint8_t>(i), 0x62}});
    return out;
  }();
  return items;
}

void check_decoded(ByteView input, const std::vector<ReconRange>& ranges) {
  const Bytes encoded = encode_range_set(ranges);
  if (encoded.size() != input.size() || !std::equal(encoded.begin(), encoded.end(), input.begin())) std::abort();
  std::size_t size = 1;
  std::uint64_t prev = 0;
  for (const auto& range : ranges) {
    size += range_size(prev, range);
    prev = stamp_after(range.upper);
  }
  if (size != input.size()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ByteView input(data, size);
  if (auto ranges = decode_range_set(input)) check_decoded(input, *ranges);

  const ReconKey key{};
  const ReconLimits limits{447, 600, 3};
  if (auto reply = respond(local_items(), key, size % 2 == 0, input, limits)) {
    if (reply->size() > limits.max_reply || !decode_range_set(*reply)) std::abort();
  }
  auto session = *ReconSession::create(key, limits, true);
  if (!session.start_session(local_items())) std::abort();
  if (auto next = session.handle_reply(local_items(), input); next && *next) {
    if ((*next)->size() > limits.max_request || !decode_range_set(**next)) std::abort();
  }
  return 0;
}
