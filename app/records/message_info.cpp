/*
 * Writes one message as a flat JSON object: first the members that are present in every answer,
 * then six that appear only when they hold something. Members come out in the order of the calls.
 */
#include "app/records/message_info.hpp"

#include "core/identity/display_name.hpp"

namespace corvetail::app {

void write_value(JsonWriter& writer, const MessageInfo& message) {
  writer.begin_object();
  writer.member("id", message.id);
  writer.member("group_id", message.group_id);
  // Names come from other people's rows as they were signed; they are cleaned on their way out.
  writer.member("sender_name", core::clean_display_name(message.sender_name));
  writer.member("sender_peer_id", message.sender_peer_id);
  writer.member("text", message.text);
  writer.member("timestamp", message.timestamp);
  writer.member("time_str", message.time_str);
  writer.member("is_own", message.is_own);
  // A message without media still carries these members, as "" and 0 or whatever the record holds,
  // so readers test the value and not the presence of the key.
  writer.member("media_cid", message.media_cid);
  writer.member("media_type", message.media_type);
  writer.member("media_filename", message.media_filename);
  writer.member("media_size", message.media_size);
  writer.member("media_width", message.media_width);
  writer.member("media_height", message.media_height);
  writer.member("media_available", message.media_available);
  writer.member("media_on_disk", message.media_on_disk);
  writer.member("media_start_ready", message.media_start_ready);
  writer.member("thumb_cid", message.thumb_cid);
  writer.member_unless_empty("thumb_data_b64", message.thumb_data_b64);
  writer.member_unless_empty("hls_manifest", message.hls_manifest);
  writer.member_unless_empty("hls_init_cid", message.hls_init_cid);
  // The test is on the list, not its elements: a list holding one empty text is still written, as
  // [""].
  writer.member_unless_empty("hls_segment_cids", message.hls_segment_cids);
  writer.member_unless_empty("reply_to_id", message.reply_to_id);
  writer.member_unless_empty("reshare_of_msg_id", message.reshare_of_msg_id);
  writer.end_object();
}

}  // namespace corvetail::app
