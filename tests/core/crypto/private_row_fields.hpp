#pragma once
// A private-chat row's public fields as the outside reference of the message seal reads them
// (tests/inbox_crypto/reference.mjs, "row"): what the seal binds into its header digest.
#include <nlohmann/json.hpp>

#include "core/records/chat_message.hpp"
#include "p2p/util/hex.hpp"

namespace corvetail::core::testing {

inline nlohmann::json public_fields(const ChatMessage& row) {
  return {{"sender_peer_id", hex_encode(row.sender_peer_id)},
          {"timestamp", row.timestamp},
          {"reply_to_id", row.reply_to_id},
          {"media_cid", row.media_cid},
          {"media_type", row.media_type},
          {"media_size", row.media_size},
          {"media_width", row.media_width},
          {"media_height", row.media_height},
          {"thumb_cid", row.thumb_cid},
          {"hls_init_cid", row.hls_init_cid},
          {"hls_segment_cids", row.hls_segment_cids},
          {"reshare_of_msg_id", row.reshare_of_msg_id},
          {"media_enc", row.media_enc}};
}

}  // namespace corvetail::core::testing
