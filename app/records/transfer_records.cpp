/*
 * Writes the transfer records as JSON objects, one overload of write_value for each record type.
 * An overload opens an object, adds its members in a fixed order and closes it. Values go out as
 * the record holds them, so whoever fills a record must keep its fields in agreement. Except for
 * the awaits text of a download, the members are written whatever their value, so a reader can
 * count on finding the keys.
 */
#include "app/records/transfer_records.hpp"

namespace corvetail::app {

void write_value(JsonWriter& writer, const UploadProgress& upload) {
  writer.begin_object();
  writer.member("upload_id", upload.upload_id);
  writer.member("filename", upload.filename);
  writer.member("mime_type", upload.mime_type);
  writer.member("bytes_sent", upload.bytes_sent);
  writer.member("bytes_total", upload.bytes_total);
  // Speed, remaining time and percentage are taken from the record; pct is not worked out here
  // from bytes_sent and bytes_total.
  writer.member("speed_bps", upload.speed_bps);
  writer.member("eta_secs", upload.eta_secs);
  writer.member("pct", upload.pct);
  writer.end_object();
}

void write_value(JsonWriter& writer, const ActiveDownload& download) {
  writer.begin_object();
  writer.member("cid", download.cid);
  writer.member("lane", download.lane);
  writer.member("mime_type", download.mime_type);
  writer.member("bytes_received", download.bytes_received);
  writer.member("total_size", download.total_size);
  writer.member("waiting", download.waiting);
  // A running download with waiting false and awaits "source" still gets the member, one with an
  // empty text does not. A waiting one gets it even when the text is empty.
  if (download.waiting || !download.awaits.empty()) writer.member("awaits", download.awaits);
  writer.end_object();
}

void write_value(JsonWriter& writer, const DownloadsSnapshot& snapshot) {
  writer.begin_object();
  // Only the active downloads are listed one by one; the two queues go out as plain numbers.
  writer.member("active", snapshot.active);
  writer.member("express_queued", snapshot.express_queued);
  writer.member("background_queued", snapshot.background_queued);
  writer.end_object();
}

void write_value(JsonWriter& writer, const BackupQueueItem& item) {
  writer.begin_object();
  writer.member("cid", item.cid);
  writer.member("filename", item.filename);
  writer.member("mime", item.mime);
  writer.member("size", item.size);
  writer.member("group_id", item.group_id);
  writer.member("group_name", item.group_name);
  writer.member("replicas", item.replicas);
  writer.member("status", item.status);
  writer.end_object();
}

void write_value(JsonWriter& writer, const MediaSourceState& state) {
  writer.begin_object();
  writer.member("in_disk", state.in_disk);
  writer.member("stopped", state.stopped);
  writer.member("stop_cause", state.stop_cause);
  writer.end_object();
}

void write_value(JsonWriter& writer, const AttestationSummary& summary) {
  writer.begin_object();
  // The count comes from its own field, not from the length of the attesters list written next to
  // it.
  writer.member("count", summary.count);
  writer.member("attesters", summary.attesters);
  writer.member("latest_ts_ns", summary.latest_ts_ns);
  writer.end_object();
}

void write_value(JsonWriter& writer, const MediaData& media) {
  writer.begin_object();
  writer.member("data", media.data);
  writer.member("mime_type", media.mime_type);
  writer.end_object();
}

}  // namespace corvetail::app
