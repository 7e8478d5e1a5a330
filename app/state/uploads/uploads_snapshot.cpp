/*
 * Builds the upload snapshot from one tick's figures, prunes it against the live table, writes it
 * as JSON and keeps the latest one behind a lock. A built snapshot leaves here with rev 0, and
 * pruning keeps the rev it was given.
 */
#include "app/state/uploads/uploads_snapshot.hpp"

#include <cmath>
#include <limits>

namespace corvetail::app {

std::uint32_t next_uploads_rev(std::uint32_t rev) {
  return rev == std::numeric_limits<std::uint32_t>::max() ? 1 : rev + 1;
}

UploadsSnapshot uploads_snapshot_of(std::vector<UploadView> items, std::uint64_t remaining,
                                    std::optional<double> rate) {
  UploadsSnapshot snapshot;
  snapshot.rate_bps = rate ? truncate_to_u64(*rate) : 0;
  // NaN fails this comparison too, so it gives no eta. The division uses the untruncated rate: 10
  // bytes left at 0.5 shows rate_bps 0 but eta_secs 20.
  if (rate && *rate > 0 && remaining > 0) {
    snapshot.eta_secs = truncate_to_u64(std::ceil(static_cast<double>(remaining) / *rate));
  }
  snapshot.items = std::move(items);
  return snapshot;
}

UploadsSnapshot still_followed(UploadsSnapshot snapshot, const NetworkUploads& uploads) {
  // follows locks the table anew for each item, so the table can change between two items.
  std::erase_if(snapshot.items, [&](const UploadView& item) { return !uploads.follows(item.cid); });
  return snapshot;
}

void write_value(JsonWriter& writer, const UploadView& view) {
  writer.begin_object();
  writer.member("cid", view.cid);
  writer.member("mime_type", view.mime_type);
  writer.member("bytes_total", view.bytes_total);
  writer.member("bytes_confirmed", view.bytes_confirmed);
  writer.member("state", view.state);
  writer.member("added_ms", view.added_ms);
  writer.member("confirmed_ms", view.confirmed_ms);
  writer.end_object();
}

void write_value(JsonWriter& writer, const UploadsSnapshot& snapshot) {
  writer.begin_object();
  writer.member("rev", snapshot.rev);
  writer.member("rate_bps", snapshot.rate_bps);
  writer.member("eta_secs", snapshot.eta_secs);
  writer.member("items", snapshot.items);
  writer.end_object();
}

void UploadsSnapshotCell::set(UploadsSnapshot snapshot) {
  std::lock_guard lock(mutex_);
  snapshot_ = std::move(snapshot);
}

UploadsSnapshot UploadsSnapshotCell::get() const {
  // The copy is made under the lock, so callers can work on theirs while set replaces the stored
  // one.
  std::lock_guard lock(mutex_);
  return snapshot_;
}

}  // namespace corvetail::app
