#pragma once
// Records of the user's media on the move: uploads and downloads in progress, files waiting for
// replicas, which media are on disk, attestations of a CID and the bytes of one media item. (The
// own files not yet confirmed on a storage node are the upload tracker's snapshot.)
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/records/json_writer.hpp"

namespace corvetail::app {

/// One upload in progress; the `upload-progress` payload is a list of these, [] when idle.
struct UploadProgress {
  std::string upload_id;
  std::string filename;
  std::string mime_type;
  std::uint64_t bytes_sent = 0;
  std::uint64_t bytes_total = 0;
  std::uint64_t speed_bps = 0;
  std::uint64_t eta_secs = 0;
  std::uint32_t pct = 0;
};

/// One download of the scheduler: running, or begun and set aside, to be taken up again by itself
/// (`waiting`), with what it waits for ("turn", "search", "source", "pause" or "unmetered"; the
/// member only for a waiting one, and for a running one whose holders are gone: "search" while it
/// looks for another, "source" once nobody was found). A size of 0 is not known.
struct ActiveDownload {
  std::string cid;
  std::string lane;
  std::string mime_type;
  std::uint64_t bytes_received = 0;
  std::uint64_t total_size = 0;
  bool waiting = false;
  std::string awaits;
  bool operator==(const ActiveDownload&) const = default;
};

/// The `downloads-snapshot` payload.
struct DownloadsSnapshot {
  std::vector<ActiveDownload> active{};
  std::uint64_t express_queued = 0;
  std::uint64_t background_queued = 0;
  bool operator==(const DownloadsSnapshot&) const = default;
};

/// One file waiting for copies on storage nodes. Its MIME type goes under the key "mime".
struct BackupQueueItem {
  std::string cid;
  std::string filename;
  std::string mime;
  std::uint64_t size = 0;
  std::string group_id;
  std::string group_name;
  std::uint32_t replicas = 0;
  std::string status;
};

/// Whether one media item is on disk, and whether, not here, it waits for the user to open it:
/// its download stopped by the user or a clean-up removed it, and no lane fetches it by itself.
/// `stop_cause` says which of the two ("stopped", "cleanup"), "" for a mark kept before the
/// program recorded why, or when it is not stopped.
struct MediaSourceState {
  bool in_disk = false;
  bool stopped = false;
  std::string stop_cause;
};

/// The answer of `get_media_sources`: CID -> its state.
using MediaSources = std::map<std::string, MediaSourceState>;

/// The attestations held for one CID.
struct AttestationSummary {
  std::uint32_t count = 0;
  std::vector<std::string> attesters;         // peer ids
  std::optional<std::uint64_t> latest_ts_ns;  // null when there is none
};

/// The bytes of one media item in standard, padded Base64.
struct MediaData {
  std::string data;
  std::string mime_type;
};

void write_value(JsonWriter& writer, const UploadProgress& upload);
void write_value(JsonWriter& writer, const ActiveDownload& download);
void write_value(JsonWriter& writer, const DownloadsSnapshot& snapshot);
void write_value(JsonWriter& writer, const BackupQueueItem& item);
void write_value(JsonWriter& writer, const MediaSourceState& state);
void write_value(JsonWriter& writer, const AttestationSummary& summary);
void write_value(JsonWriter& writer, const MediaData& media);

}  // namespace corvetail::app
