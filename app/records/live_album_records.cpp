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

void write_value(JsonWriter& writer, const LiveAlbumSync& sync) {
  writer.begin_object();
  writer.member("pointer", sync.pointer);
  writer.member("retired", sync.retired);
  writer.end_object();
}

}  // namespace corvetail::app
