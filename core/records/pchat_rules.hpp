#pragma once
// The validity rules every private-chat record passes before it is signed and after it is
// read. Each returns the first rule that fails, in the order the record's fields are checked.
// Text limits count characters (Unicode scalar values), not bytes.
#include "core/records/pchat_record_error.hpp"
#include "core/records/pchat_records.hpp"

namespace corvetail::core {

inline constexpr std::size_t kChatIdSize = 16;
inline constexpr std::size_t kChatKeySize = 32;
inline constexpr std::size_t kInboxAddrSize = 24;
inline constexpr std::size_t kInboxKemPublicKeySize = 1216;
inline constexpr std::size_t kKemHashSize = 32;
inline constexpr std::size_t kLinkTokenSize = 16;
inline constexpr std::size_t kDisplayNameMaxChars = 64;
inline constexpr std::size_t kViaGroupNameMaxChars = 128;
inline constexpr std::size_t kPreviewTextMaxChars = 280;
inline constexpr std::size_t kPreviewThumbMaxBytes = 6144;
inline constexpr std::uint32_t kDeliverySuite = 1;

PchatResult<void> check_preview(const Preview& preview);
PchatResult<void> check_chat_request(const ChatRequestV1& request);
PchatResult<void> check_chat_accept(const ChatAcceptV1& accept);
PchatResult<void> check_delivery_record(const DeliveryRecordV1& record);
PchatResult<void> check_link_v1(const LinkV1& link);

}  // namespace corvetail::core
