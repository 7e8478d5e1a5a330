#pragma once
// A group message and the part of it that a sealed message carries encrypted.
// 64-bit integer fields are held as int64_t; peer ids are in byte form.
#include <cstdint>
#include <string>
#include <vector>

#include "core/records/record_decode_error.hpp"
#include "p2p/util/bytes.hpp"

namespace corvetail::core {

/// Field numbers 1 to 27 follow the member order, as do the columns of `messages`.
struct ChatMessage {
  std::string id;
  std::string group_id;
  Bytes sender_peer_id;
  std::string sender_name;
  std::int64_t timestamp = 0;
  std::string text;
  std::string reply_to_id;
  std::string media_cid;
  std::string media_type;
  std::string media_filename;
  std::int64_t media_size = 0;
  std::uint32_t media_width = 0;
  std::uint32_t media_height = 0;
  std::string thumb_cid;
  Bytes thumb_data;
  std::string hls_manifest;
  std::string hls_init_cid;
  std::vector<std::string> hls_segment_cids;
  std::string reshare_of_msg_id;
  std::uint32_t media_enc = 0;
  std::string media_key;
  std::string hls_init_key;
  std::vector<std::string> hls_segment_keys;
  Bytes enc_body;
  std::string thumb_key;
  Bytes seal;
  Bytes wire_sender;

  bool operator==(const ChatMessage&) const = default;
};

/// The nine ChatMessage fields a sealed message keeps encrypted (own numbers 1 to 9).
/// Sealing appends fields 14 and 15 to the encoding; the decoder passes over them.
struct EncryptedBody {
  std::string text;
  std::string sender_name;
  Bytes thumb_data;
  std::string hls_manifest;
  std::string media_filename;
  std::string media_key;
  std::string hls_init_key;
  std::vector<std::string> hls_segment_keys;
  std::string thumb_key;

  bool operator==(const EncryptedBody&) const = default;
};

Bytes encode_chat_message(const ChatMessage& message);
RecordResult<ChatMessage> decode_chat_message(ByteView input);

Bytes encode_encrypted_body(const EncryptedBody& body);
RecordResult<EncryptedBody> decode_encrypted_body(ByteView input);

}  // namespace corvetail::core
