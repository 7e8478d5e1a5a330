#pragma once
// The signed records that open and reach a private chat: the request and its acceptance,
// the delivery record of an inbox and the chat link. Encoders write whatever they are given;
// the rules live in pchat_rules.hpp and the signatures in core/crypto/pchat_signing.hpp.
#include <cstdint>
#include <optional>
#include <string>

#include "core/records/pchat_record_error.hpp"
#include "p2p/util/bytes.hpp"

namespace corvetail::core {

inline constexpr std::size_t kChatRecordMaxBytes = 16'384;
inline constexpr std::size_t kDeliveryRecordMaxBytes = 4'096;

namespace chat_via {
inline constexpr std::uint32_t shared_group = 1;
inline constexpr std::uint32_t chat_link = 2;
}  // namespace chat_via

namespace preview_kind {
inline constexpr std::uint32_t nothing = 0;
inline constexpr std::uint32_t text = 1;
inline constexpr std::uint32_t picture = 2;
}  // namespace preview_kind

namespace link_kind {
inline constexpr std::uint32_t single = 1;
inline constexpr std::uint32_t permanent = 2;
}  // namespace link_kind

struct Preview {
  std::uint32_t kind = preview_kind::nothing;
  std::string text;
  Bytes thumb;

  bool operator==(const Preview&) const = default;
};

struct ChatRequestV1 {
  Bytes chat_id;
  Bytes chat_key;
  std::uint32_t key_version = 0;
  Bytes requester_peer;
  std::string requester_name;
  Bytes requester_pseudo;
  std::uint32_t via = 0;
  Bytes via_group_id;
  Bytes via_proof;
  std::string via_group_name;
  std::uint64_t created_at = 0;
  std::optional<Preview> preview;
  Bytes signature;
  Bytes reply_inbox_addr;
  Bytes reply_kem_pk;

  bool operator==(const ChatRequestV1&) const = default;
};

struct ChatAcceptV1 {
  Bytes chat_id;
  std::uint32_t key_version = 0;
  Bytes accepter_peer;
  Bytes accepter_pseudo;
  std::string accepter_name;
  std::uint64_t created_at = 0;
  Bytes signature;

  bool operator==(const ChatAcceptV1&) const = default;
};

struct DeliveryRecordV1 {
  Bytes peer;
  Bytes inbox_addr;
  Bytes kem_pk;
  std::uint32_t suite = 0;
  std::uint32_t epoch = 0;
  std::uint64_t ts = 0;
  Bytes signature;

  bool operator==(const DeliveryRecordV1&) const = default;
};

struct LinkV1 {
  Bytes peer;
  std::string name;
  Bytes inbox_addr;
  Bytes kem_hash;
  Bytes token;
  std::uint32_t kind = 0;
  std::uint64_t expires_at = 0;
  Bytes signature;

  bool operator==(const LinkV1&) const = default;
};

Bytes encode_chat_request_v1(const ChatRequestV1& request);
Bytes encode_chat_accept_v1(const ChatAcceptV1& accept);
Bytes encode_delivery_record(const DeliveryRecordV1& record);
Bytes encode_link_v1(const LinkV1& link);

/// Over 16,384 bytes: TooLarge, unparsed. Malformed: BadFormat.
PchatResult<ChatRequestV1> decode_chat_request_v1(ByteView input);
PchatResult<ChatAcceptV1> decode_chat_accept_v1(ByteView input);
/// Over 4,096 bytes: TooLarge, unparsed. Malformed: BadFormat.
PchatResult<DeliveryRecordV1> decode_delivery_record(ByteView input);
/// Malformed: BadFormat. No limit of its own: a link arrives inside a link text, whose
/// length parse_link_v1 bounds before this runs.
PchatResult<LinkV1> decode_link_v1(ByteView input);

}  // namespace corvetail::core
