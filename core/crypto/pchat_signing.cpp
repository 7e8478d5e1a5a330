/*
 * Signs and verifies the private chat records, all through sign_with_domain and
 * verify_with_domain. Each record type has its own tag and a function that encodes a copy without
 * its signature; signer and verifier both use that function, so they work on the same bytes.
 * Signing applies the record's rules first and stores the signature in the record. Requests and
 * accepts are verified from received bytes, while delivery records and links are verified already
 * decoded, with the rules left to the caller.
 */
#include "core/crypto/pchat_signing.hpp"

#include <algorithm>

#include "core/records/pchat_peer_id.hpp"
#include "core/records/pchat_rules.hpp"
#include "p2p/identity/peer_id.hpp"

namespace corvetail::core {
namespace {

// The zero byte marks where the tag ends, so tag "ab" with "c" and tag "a" with "bc" give
// different messages. This holds as long as no tag contains a zero byte.
Bytes signed_message(std::string_view tag, ByteView signing_bytes) {
  Bytes message;
  message.reserve(tag.size() + 1 + signing_bytes.size());
  append(message, as_bytes(tag));
  message.push_back(0);
  append(message, signing_bytes);
  return message;
}

// `signer` may refer to a field of `record`, as it does in the callers below; only the signature
// is overwritten, and only after signing succeeded, so a failure leaves the record as it was.
template <class Record>
PchatResult<void> store_signature(Record& record, const p2p::Keypair& keypair, const Bytes& signer,
                                  std::string_view tag, const Bytes& signing_bytes) {
  auto signature = sign_with_domain(keypair, signer, tag, signing_bytes);
  if (!signature) return tl::unexpected(signature.error());
  record.signature = std::move(*signature);
  return {};
}

}  // namespace

PchatResult<Bytes> sign_with_domain(const p2p::Keypair& keypair, ByteView signer, std::string_view tag,
                                    ByteView signing_bytes) {
  // Refuses to sign for a peer id that is not the keypair's own, since verification takes the key
  // from the signer id and would reject the result.
  if (!std::ranges::equal(p2p::peer_id_bytes_of_public_key(keypair.public_key()), signer)) {
    return tl::unexpected(RecordError::BadIdentity);
  }
  if (auto parsed = parse_ed25519_peer_id(signer); !parsed) return tl::unexpected(parsed.error());
  auto signature = keypair.sign(signed_message(tag, signing_bytes));
  if (!signature || signature->size() != p2p::kEd25519SignatureSize) return tl::unexpected(RecordError::BadIdentity);
  return std::move(*signature);
}

PchatResult<void> verify_with_domain(ByteView signer, std::string_view tag, ByteView signing_bytes,
                                     ByteView signature) {
  if (signature.size() != p2p::kEd25519SignatureSize) return tl::unexpected(RecordError::BadSignature);
  // The public key comes from the signer id itself, so success proves that this peer signed, not
  // that it is the peer the caller expected.
  auto key = record_peer_public_key(signer);
  if (!key) return tl::unexpected(key.error());
  if (!key->verify(signed_message(tag, signing_bytes), signature)) return tl::unexpected(RecordError::BadSignature);
  return {};
}

// The two reply fields are cleared along with the signature, so the signature does not cover them:
// a request gives the same signing bytes with them filled or empty.
Bytes chat_request_signing_bytes(const ChatRequestV1& request) {
  ChatRequestV1 unsigned_request = request;
  unsigned_request.signature.clear();
  unsigned_request.reply_inbox_addr.clear();
  unsigned_request.reply_kem_pk.clear();
  return encode_chat_request_v1(unsigned_request);
}

Bytes chat_accept_signing_bytes(const ChatAcceptV1& accept) {
  ChatAcceptV1 unsigned_accept = accept;
  unsigned_accept.signature.clear();
  return encode_chat_accept_v1(unsigned_accept);
}

Bytes delivery_record_signing_bytes(const DeliveryRecordV1& record) {
  DeliveryRecordV1 unsigned_record = record;
  unsigned_record.signature.clear();
  return encode_delivery_record(unsigned_record);
}

Bytes link_signing_bytes(const LinkV1& link) {
  LinkV1 unsigned_link = link;
  unsigned_link.signature.clear();
  return encode_link_v1(unsigned_link);
}

PchatResult<void> sign_chat_request(ChatRequestV1& request, const p2p::Keypair& keypair) {
  // The rules run before there is a signature, so they have to accept a record whose signature is
  // still empty.
  auto rules = check_chat_request(request);
  if (!rules) return rules;
  return store_signature(request, keypair, request.requester_peer, pchat_tag::request,
                     chat_request_signing_bytes(request));
}

PchatResult<void> sign_chat_accept(ChatAcceptV1& accept, const p2p::Keypair& keypair) {
  auto rules = check_chat_accept(accept);
  if (!rules) return rules;
  return store_signature(accept, keypair, accept.accepter_peer, pchat_tag::accept,
                     chat_accept_signing_bytes(accept));
}

PchatResult<void> sign_delivery_record(DeliveryRecordV1& record, const p2p::Keypair& keypair) {
  auto rules = check_delivery_record(record);
  if (!rules) return rules;
  return store_signature(record, keypair, record.peer, pchat_tag::delivery, delivery_record_signing_bytes(record));
}

PchatResult<ChatRequestV1> verify_chat_request(ByteView received) {
  // The signature is checked over a re-encoding of the decoded fields, not over `received`, so
  // encoding a decoded request must reproduce the bytes its signer encoded.
  return decode_chat_request_v1(received).and_then([](ChatRequestV1 request) -> PchatResult<ChatRequestV1> {
    auto verified = check_chat_request(request).and_then([&] {
      return verify_with_domain(request.requester_peer, pchat_tag::request, chat_request_signing_bytes(request),
                                request.signature);
    });
    // The checks yield a result without a value, so the error is wrapped again to fit the type
    // returned here.
    if (!verified) return tl::unexpected(verified.error());
    return request;
  });
}

PchatResult<ChatAcceptV1> verify_chat_accept(ByteView received) {
  return decode_chat_accept_v1(received).and_then([](ChatAcceptV1 accept) -> PchatResult<ChatAcceptV1> {
    auto verified = check_chat_accept(accept).and_then([&] {
      return verify_with_domain(accept.accepter_peer, pchat_tag::accept, chat_accept_signing_bytes(accept),
                                accept.signature);
    });
    if (!verified) return tl::unexpected(verified.error());
    return accept;
  });
}

// Looks at the signature only; run check_delivery_record first, as the sealing and opening
// functions do.
PchatResult<void> verify_delivery_record(const DeliveryRecordV1& record) {
  return verify_with_domain(record.peer, pchat_tag::delivery, delivery_record_signing_bytes(record), record.signature);
}

// Does not apply the link rules or look at expires_at; parse_link_v1 runs check_link_v1 before
// calling this.
PchatResult<void> verify_link_v1(const LinkV1& link) {
  return verify_with_domain(link.peer, pchat_tag::link, link_signing_bytes(link), link.signature);
}

}  // namespace corvetail::core
