#pragma once
// What the interface is shown of the own files on their way to storage nodes: the event
// "network-uploads" and the answer of `get_network_uploads`. `rev` grows with every snapshot
// that differs from the one before; after 4294967295 it continues at 1, so 0 only ever means
// "no snapshot yet".
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "app/records/json_writer.hpp"
#include "app/state/uploads/network_uploads.hpp"

namespace corvetail::app {

struct UploadsSnapshot {
  std::uint32_t rev = 0;
  std::uint64_t rate_bps = 0;
  std::optional<std::uint64_t> eta_secs;
  std::vector<UploadView> items;
  /// Same content, whatever the revision.
  bool same_content(const UploadsSnapshot& other) const {
    return rate_bps == other.rate_bps && eta_secs == other.eta_secs && items == other.items;
  }
};

std::uint32_t next_uploads_rev(std::uint32_t rev);

/// The snapshot of a tick: the rate truncated toward zero, and the seconds left for
/// `remaining` bytes at that rate (rounded up; none without a rate or without bytes left).
UploadsSnapshot uploads_snapshot_of(std::vector<UploadView> items, std::uint64_t remaining,
                                    std::optional<double> rate);

/// The snapshot less the files the table no longer follows: one a clean-up freed, or whose
/// message went, leaves what the interface is told at once, not at the next tick, whose snapshot
/// (within half a second) then says the same under a new revision. Takes the table's lock.
UploadsSnapshot still_followed(UploadsSnapshot snapshot, const NetworkUploads& uploads);

void write_value(JsonWriter& writer, const UploadView& view);
void write_value(JsonWriter& writer, const UploadsSnapshot& snapshot);

/// The latest snapshot, shared between the upkeep task and the command that reads it.
class UploadsSnapshotCell {
 public:
  void set(UploadsSnapshot snapshot);
  UploadsSnapshot get() const;

 private:
  mutable std::mutex mutex_;
  UploadsSnapshot snapshot_;
};

}  // namespace corvetail::app
