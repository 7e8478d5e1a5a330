#pragma once
// The view of one message of a group or private chat as the interface shows it: the answer of
// the sending commands, the element of the message pages and the payload of `new-message`.
// A view only; it is never stored.
#include <cstdint>
#include <string>
#include <vector>

#include "app/records/json_writer.hpp"

namespace corvetail::app {

struct MessageInfo {
  std::string id;
  std::string group_id;  // a group or a private chat
  std::string sender_name;
  std::string sender_peer_id;  // base58, "" when the stored bytes are no peer id
  std::string text;
  std::int64_t timestamp = 0;
  std::string time_str;  // local "%H:%M" of `timestamp`
  bool is_own = false;
  std::string media_cid;
  std::string media_type;
  std::string media_filename;
  std::uint64_t media_size = 0;
  std::uint32_t media_width = 0;
  std::uint32_t media_height = 0;
  bool media_available = false;
  bool media_on_disk = false;
  bool media_start_ready = false;
  std::string thumb_cid;
  // Each of these is left out of the JSON when empty.
  std::string thumb_data_b64;
  std::string hls_manifest;
  std::string hls_init_cid;
  std::vector<std::string> hls_segment_cids;
  std::string reply_to_id;
  std::string reshare_of_msg_id;
};

void write_value(JsonWriter& writer, const MessageInfo& message);

}  // namespace corvetail::app
