/*
 * Writes the records of live albums as nested JSON objects, from a single version up to the whole
 * answer of a fetch. Absence takes two forms: some members are dropped, while others stay as null,
 * so a reader must tell a missing key from a null one.
 */
#include "app/records/live_album_records.hpp"

namespace corvetail::app {

void write_value(JsonWriter& writer, const LiveAlbumVersion& version) {
  writer.begin_object();
  writer.member("cid", version.cid);
  writer.member("ver", version.ver);
  writer.member("ts", version.ts);
  writer.member("closed", version.closed);
  writer.end_object();
}

void write_value(JsonWriter& writer, const LiveAlbumFile& file) {
  writer.begin_object();
  writer.member("cid", file.cid);
  writer.member("filename", file.filename);
  writer.member("mime_type", file.mime_type);
  writer.member("size", file.size);
  writer.member_unless_empty("thumb_b64", file.thumb_b64);
  writer.member_unless_empty("key", file.key);
  writer.end_object();
}

namespace {

// Recurses once per level of nesting, so stack use grows with the depth of the tree. A folder
// without children still writes "folders":[]. The array is opened by hand because this helper is
// not a `write_value` overload, which the list template would need.
void write_folder(JsonWriter& writer, const core::ManifestFolder& folder) {
  writer.begin_object();
  writer.member("id", folder.id);
  writer.member("name", folder.name);
  writer.member("files", folder.files);
  writer.key("folders");
  writer.begin_array();
  for (const auto& child : folder.folders) write_folder(writer, child);
  writer.end_array();
  writer.end_object();
}

}  // namespace

void write_value(JsonWriter& writer, const core::ManifestTree& tree) {
  writer.begin_object();
  writer.member("files", tree.files);
  writer.key("folders");
  writer.begin_array();
  for (const auto& folder : tree.folders) write_folder(writer, folder);
  writer.end_array();
  writer.end_object();
}

void write_value(JsonWriter& writer, const LiveManifestView& view) {
  writer.begin_object();
  writer.member("name", view.name);
  writer.member("ver", view.ver);
  writer.member("ts", view.ts);
  writer.member("files", view.files);
  // Without a tree the key itself is missing.
  writer.member_if_present("tree", view.tree);
  writer.end_object();
}

void write_value(JsonWriter& writer, const LiveAlbumFetch& fetch) {
  writer.begin_object();
  writer.member("pointer", fetch.pointer);
  // Written through the optional overload, so the key stays and its value is null when there is no
  // manifest.
  writer.member("manifest", fetch.manifest);
  writer.end_object();
}

// An empty optional yields the four-character text null, not an empty string.
std::string fetch_live_album_answer(const std::optional<LiveAlbumFetch>& fetch) { return to_json(fetch); }

void write_value(JsonWriter& writer, const LiveAlbumSync& sync) {
  writer.begin_object();
  writer.member("pointer", sync.pointer);
  writer.member("retired", sync.retired);
  writer.end_object();
}

}  // namespace corvetail::app
