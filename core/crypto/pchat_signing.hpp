#pragma once
// Signatures of the private-chat records. Each kind of record is signed under a domain tag of
// its own ("tag", one zero byte, then the record's signing bytes), so a signature made for
// one kind never passes as another's. Signers are identity key pairs, signing in their own
// name only.
#include <string_view>

#include "core/records/pchat_record_error.hpp"
#include "core/records/pchat_records.hpp"
#include "p2p/identity/keypair.hpp"
#include "p2p/util/bytes.hpp"

namespace corvetail::core {

namespace pchat_tag {
inline constexpr std::string_view request = "pchat/v1/sig/request";
inline constexpr std::string_view accept = "pchat/v1/sig/accept";
inline constexpr std::string_view delivery = "pchat/v1/sig/delivery";
inline constexpr std::string_view link = "pchat/v1/sig/link";
inline constexpr std::string_view message = "pchat/v1/sig/msg";
}  // namespace pchat_tag

/// The 64-byte signature of (tag, 0, signing bytes). BadIdentity when `signer` is not the key
/// pair's own peer id, or the id's own error when it is no record peer id.
PchatResult<Bytes> sign_with_domain(const p2p::Keypair& keypair, ByteView signer, std::string_view tag,
                                    ByteView signing_bytes);
/// BadSignature for a signature of the wrong length (before the signer is parsed) or one
/// that does not verify; BadFormat for a signer that is no record peer id.
PchatResult<void> verify_with_domain(ByteView signer, std::string_view tag, ByteView signing_bytes,
                                     ByteView signature);

/// The encoding without the signature and without the reply inbox, which the requester may
/// change after signing.
Bytes chat_request_signing_bytes(const ChatRequestV1& request);
/// The encoding without the signature (likewise for the two below).
Bytes chat_accept_signing_bytes(const ChatAcceptV1& accept);
Bytes delivery_record_signing_bytes(const DeliveryRecordV1& record);
Bytes link_signing_bytes(const LinkV1& link);

/// Check the record's rules, sign it and store the signature; on failure the record is left
/// as it was.
PchatResult<void> sign_chat_request(ChatRequestV1& request, const p2p::Keypair& keypair);
PchatResult<void> sign_chat_accept(ChatAcceptV1& accept, const p2p::Keypair& keypair);
PchatResult<void> sign_delivery_record(DeliveryRecordV1& record, const p2p::Keypair& keypair);

/// Decode received bytes (TooLarge over 16,384), check the rules, verify the signature; the
/// record comes back with its signature.
PchatResult<ChatRequestV1> verify_chat_request(ByteView received);
PchatResult<ChatAcceptV1> verify_chat_accept(ByteView received);

/// The signature alone; the rules are the caller's.
PchatResult<void> verify_delivery_record(const DeliveryRecordV1& record);
PchatResult<void> verify_link_v1(const LinkV1& link);

}  // namespace corvetail::core
