/*
 * Keeps one minute of byte and busy-time samples and divides their sums, so pauses between uploads
 * do not lower the rate.
 */
#include "app/upload_tracking/upload_rate_meter.hpp"

#include <chrono>

namespace corvetail::app {
namespace {

constexpr auto kWindow = std::chrono::seconds(60);
constexpr auto kShortestBusy = std::chrono::seconds(2);

// Samples are appended in time order, so checking the front is enough.
template <class Samples>
void drop_older(Samples& samples, p2p::Instant now) {
  while (!samples.empty() && now - samples.front().first > kWindow) samples.pop_front();
}

}  // namespace

std::optional<double> UploadRateMeter::update(p2p::Instant now, std::uint64_t bytes, p2p::Duration dt, bool busy) {
  if (bytes > 0) bytes_.emplace_back(now, bytes);
  if (busy) busy_.emplace_back(now, dt);
  drop_older(bytes_, now);
  drop_older(busy_, now);
  double total_bytes = 0;
  for (const auto& [at, count] : bytes_) total_bytes += static_cast<double>(count);
  p2p::Duration busy_time{};
  for (const auto& [at, span] : busy_) busy_time += span;
  // 3,000,000 bytes over 4 busy seconds give 750,000; with 1 busy second the previous rate stays.
  if (busy_time >= kShortestBusy && total_bytes > 0) {
    last_rate_ = total_bytes / std::chrono::duration<double>(busy_time).count();
  }
  return last_rate_;
}

}  // namespace corvetail::app
