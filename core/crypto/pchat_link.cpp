/*
 * Makes, writes and reads chat links. Signing first checks that the published inbox and the
 * current keys belong together, then fills the link, applies the rules and signs; parsing goes the
 * other way, from text through base64 and decoding to the same rules and the signature. A link
 * that parse_link_v1 returns has therefore passed both checks.
 */
#include "core/crypto/pchat_link.hpp"

#include <algorithm>

#include "core/crypto/pchat_delivery_seal.hpp"
#include "core/crypto/pchat_signing.hpp"
#include "core/records/pchat_rules.hpp"
#include "p2p/identity/peer_id.hpp"
#include "p2p/util/base64url.hpp"
#include "p2p/util/utf8.hpp"

namespace corvetail::core {
namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool starts_with_link_prefix(std::string_view text) {
  return text.size() >= kChatLinkPrefix.size() &&
         std::ranges::equal(text.substr(0, kChatLinkPrefix.size()), kChatLinkPrefix,
                            [](char a, char b) { return ascii_lower(a) == b; });
}

}  // namespace

PchatResult<LinkV1> sign_link_v1(const p2p::Keypair& keypair, const LinkInbox& inbox, const LinkTerms& terms) {
  if (inbox.published_epoch != inbox.current_epoch) return tl::unexpected(RecordError::BadFormat);
  auto inbox_addr = base64url_decode(inbox.published_inbox_addr);
  if (!inbox_addr || inbox_addr->size() != kInboxAddrSize) return tl::unexpected(RecordError::BadFormat);
  // The hash of any other length of key names no inbox anyone could reach.
  if (inbox.current_kem_pk.size() != kInboxKemPublicKeySize) return tl::unexpected(RecordError::BadFormat);

  const Sha256Digest hash = kem_hash(inbox.current_kem_pk);
  LinkV1 link;
  link.peer = p2p::peer_id_bytes_of_public_key(keypair.public_key());
  link.name = std::string(terms.name);
  link.inbox_addr = std::move(*inbox_addr);
  link.kem_hash = Bytes(hash.begin(), hash.end());
  link.token = Bytes(terms.token.begin(), terms.token.end());
  link.kind = terms.kind;
  link.expires_at = terms.expires_at;
  if (auto rules = check_link_v1(link); !rules) return tl::unexpected(rules.error());

  // The signature covers the fields as they stand here, so any field set after this line would
  // make verification fail.
  auto signature = sign_with_domain(keypair, link.peer, pchat_tag::link, link_signing_bytes(link));
  if (!signature) return tl::unexpected(signature.error());
  link.signature = std::move(*signature);
  return link;
}

std::string format_chat_link(const LinkV1& link) {
  return std::string(kChatLinkPrefix) + base64url_encode(encode_link_v1(link));
}

PchatResult<LinkV1> parse_link_v1(std::string_view text) {
  const std::string_view trimmed = trim_white_space(text);
  // Measured after trimming and before decoding, which bounds the decoder's work: the prefix takes
  // 17 of the 2,048 bytes and leaves at most 2,031 characters of base64.
  if (trimmed.size() > kChatLinkTextMaxBytes) return tl::unexpected(RecordError::TooLarge);
  if (!starts_with_link_prefix(trimmed)) return tl::unexpected(RecordError::BadFormat);
  auto encoded = base64url_decode(trimmed.substr(kChatLinkPrefix.size()));
  if (!encoded) return tl::unexpected(RecordError::BadFormat);
  auto link = decode_link_v1(*encoded);
  if (!link) return link;
  if (auto valid = check_link_v1(*link).and_then([&] { return verify_link_v1(*link); }); !valid) {
    return tl::unexpected(valid.error());
  }
  return link;
}

}  // namespace corvetail::core
