/*
 * Writes the storage records as JSON objects. The media and Lethe folder settings share one
 * layout, so both overloads go through write_path and differ in a single optional member; a member
 * added there appears in both.
 */
#include "app/records/storage_records.hpp"

#include <optional>

namespace corvetail::app {
namespace {

// The Lethe form carries the folder in use between the default and the volume id.
void write_path(JsonWriter& writer, const StoragePathInfo& path, const std::optional<std::string>& resolved_root) {
  writer.begin_object();
  writer.member("custom_path", path.custom_path);
  writer.member("default_path", path.default_path);
  // With nullopt the key is left out entirely, which is how the media form differs from the Lethe
  // one.
  writer.member_if_present("resolved_root", resolved_root);
  writer.member("volume_id", path.volume_id);
  writer.member("available", path.available);
  writer.member("relocated_to", path.relocated_to);
  writer.end_object();
}

}  // namespace

void write_value(JsonWriter& writer, const MigrateSummary& summary) {
  writer.begin_object();
  writer.member("moved", summary.moved);
  writer.member("skipped", summary.skipped);
  writer.member("errors", summary.errors);
  writer.end_object();
}

void write_value(JsonWriter& writer, const MediaPathInfo& info) { write_path(writer, info.path, std::nullopt); }

// The plain string converts to an engaged optional, so the key is written even when the folder
// text is empty.
void write_value(JsonWriter& writer, const LethePathInfo& info) { write_path(writer, info.path, info.resolved_root); }

void write_value(JsonWriter& writer, const StorageGroupUsage& usage) {
  writer.begin_object();
  writer.member("id", usage.id);
  writer.member("name", usage.name);
  writer.member("bytes", usage.bytes);
  writer.member("file_count", usage.file_count);
  writer.end_object();
}

void write_value(JsonWriter& writer, const KeptOwnFile& file) {
  writer.begin_object();
  writer.member("cid", file.cid);
  writer.member("name", file.name);
  writer.member("bytes", file.bytes);
  writer.end_object();
}

void write_value(JsonWriter& writer, const CleaningProgress& progress) {
  writer.begin_object();
  writer.member("deleted", progress.deleted);
  writer.member("total", progress.total);
  writer.member("freed_bytes", progress.freed_bytes);
  // Null while no group has just finished; the key itself stays.
  writer.member("group_done", progress.group_done);
  writer.member("kept", progress.kept);
  writer.member("kept_bytes", progress.kept_bytes);
  // The limit on names is not applied here: the code that fills the record must keep to it. With
  // 25 files kept, kept can be 25 beside ten names, and kept_cids still lists all 25 ids.
  writer.member("kept_names", progress.kept_names);
  writer.member("kept_cids", progress.kept_cids);
  writer.member("finished", progress.finished);
  writer.end_object();
}

}  // namespace corvetail::app
