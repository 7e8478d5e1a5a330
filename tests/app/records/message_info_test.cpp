/*
 * Checks the JSON of a message, in which six keys are left out when their values are empty and the
 * others stay. A builder gives a plain text message, and the second test starts from it and fills
 * in the media, video and reply fields. Together they show both forms of the six keys.
 */
#include "app/records/message_info.hpp"

#include <gtest/gtest.h>

#include "tests/app/records/record_json.hpp"

namespace corvetail::app {
namespace {

using testing::expect_json;

MessageInfo text_message() {
  MessageInfo message;
  message.id = "m1";
  message.group_id = "g1";
  message.sender_name = "Ana";
  message.sender_peer_id = "12D3KooA";
  message.text = "🔒 Mensaje cifrado — esperando la clave del grupo";
  message.timestamp = -1;
  message.time_str = "23:59";
  // Set although media_cid is empty: the writer puts out the flag as stored and doesn't work it
  // out from the other fields.
  message.media_available = true;
  return message;
}

TEST(MessageInfoJson, TextMessageLeavesOutTheSixEmptyKeys) {
  // Missing are thumb_data_b64, hls_manifest, hls_init_cid, hls_segment_cids, reply_to_id and
  // reshare_of_msg_id. media_cid, media_type, media_filename and thumb_cid are just as empty but
  // keep their keys as "".
  expect_json(text_message(),
              R"({"id":"m1","group_id":"g1","sender_name":"Ana","sender_peer_id":"12D3KooA",)"
              R"("text":"🔒 Mensaje cifrado — esperando la clave del grupo","timestamp":-1,"time_str":"23:59",)"
              R"("is_own":false,"media_cid":"","media_type":"","media_filename":"","media_size":0,"media_width":0,)"
              R"("media_height":0,"media_available":true,"media_on_disk":false,"media_start_ready":false,"thumb_cid":""})");
}

TEST(MessageInfoJson, VideoReplyWithEveryKey) {
  MessageInfo message = text_message();
  message.text = "mira";
  message.is_own = true;
  message.media_cid = "c1";
  message.media_type = "video/mp4";
  message.media_filename = "v.mp4";
  // Too large for 32 bits; cut to that width it would come out as 705032704.
  message.media_size = 5000000000;
  message.media_width = 1920;
  message.media_height = 1080;
  message.thumb_cid = "t1";
  message.thumb_data_b64 = "AAE=";
  message.hls_manifest = "#EXTM3U";
  message.hls_init_cid = "i1";
  message.hls_segment_cids = {"s1", "s2"};
  message.reply_to_id = "m0";
  message.reshare_of_msg_id = "m00";
  // The six optional keys come last, after thumb_cid, so leaving them out doesn't disturb the
  // order of the rest.
  expect_json(message,
              R"({"id":"m1","group_id":"g1","sender_name":"Ana","sender_peer_id":"12D3KooA","text":"mira",)"
              R"("timestamp":-1,"time_str":"23:59","is_own":true,"media_cid":"c1","media_type":"video/mp4",)"
              R"("media_filename":"v.mp4","media_size":5000000000,"media_width":1920,"media_height":1080,)"
              R"("media_available":true,"media_on_disk":false,"media_start_ready":false,"thumb_cid":"t1",)"
              R"("thumb_data_b64":"AAE=","hls_manifest":"#EXTM3U","hls_init_cid":"i1","hls_segment_cids":["s1","s2"],)"
              R"("reply_to_id":"m0","reshare_of_msg_id":"m00"})");
}

}  // namespace
}  // namespace corvetail::app
