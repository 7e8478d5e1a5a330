/*
 * Checks the content of private-chat records: sizes, text lengths, peer ids, times and which
 * fields may stand together. The public checks chain small helpers with and_then, which runs a
 * step only if the one before it succeeded, so the order of the chain decides which error the
 * caller sees. Nothing is changed or stored, and signatures are not examined, so the same check
 * serves a record not yet signed.
 */
#include "core/records/pchat_rules.hpp"

#include <limits>
#include <optional>

#include "core/records/pchat_peer_id.hpp"
#include "p2p/util/utf8.hpp"

namespace corvetail::core {
namespace {

using Check = PchatResult<void>;

// Proof of the shared group, or the token of the link, that let the requester find the user.
constexpr std::size_t kGroupProofSize = 32;
constexpr std::size_t kLinkProofSize = 16;

// Times are unsigned in these records but may not exceed 9,223,372,036,854,775,807, so each one
// that passes also fits a signed 64-bit integer.
constexpr std::uint64_t kMaxTime = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

Check fail(RecordError error) { return tl::unexpected(error); }

// Text that is not UTF-8 cannot be counted, and no peer would decode a record holding it.
std::optional<std::size_t> count_chars(const std::string& text) {
  if (!is_utf8(as_bytes(text))) return std::nullopt;
  std::size_t count = 0;
  // Counts the bytes that start a character; continuation bytes have the form 10xxxxxx and are
  // left out. "ñu" is C3 B1 75: C3 and 75 count, B1 does not, giving 2. This holds only for valid
  // UTF-8, hence the test above.
  for (const char byte : text) count += (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
  return count;
}

// The limit is inclusive, and empty text passes; a field that must not be empty needs its own
// check.
Check check_chars(const std::string& text, std::size_t limit) {
  const auto count = count_chars(text);
  if (!count) return fail(RecordError::BadFormat);
  if (*count > limit) return fail(RecordError::TooLarge);
  return {};
}

Check check_peer(const Bytes& peer) {
  if (auto parsed = parse_ed25519_peer_id(peer); !parsed) return fail(parsed.error());
  return {};
}

Check require(bool holds) { return holds ? Check{} : fail(RecordError::BadFormat); }

// The two routes exclude each other's fields: a shared group needs a 16-byte group id and a
// 32-byte proof, a link needs a 16-byte token and no group id or name. The default via of 0 is
// refused.
Check check_via(const ChatRequestV1& r) {
  switch (r.via) {
    case chat_via::shared_group:
      if (r.via_group_id.size() != kChatIdSize || r.via_proof.size() != kGroupProofSize) return fail(RecordError::BadFormat);
      return check_chars(r.via_group_name, kViaGroupNameMaxChars);
    case chat_via::chat_link:
      return require(r.via_group_id.empty() && r.via_proof.size() == kLinkProofSize && r.via_group_name.empty());
    default:
      return fail(RecordError::BadFormat);
  }
}

// The reply address and key come as a pair: both absent, or both at full size.
Check check_reply_inbox(const ChatRequestV1& r) {
  if (r.reply_inbox_addr.empty()) return require(r.reply_kem_pk.empty());
  return require(r.reply_inbox_addr.size() == kInboxAddrSize && r.reply_kem_pk.size() == kInboxKemPublicKeySize);
}

}  // namespace

Check check_preview(const Preview& p) {
  // Limits come before the kind, so an overlong text reports TooLarge even when the kind is
  // unknown.
  if (auto text = check_chars(p.text, kPreviewTextMaxChars); !text) return text;
  if (p.thumb.size() > kPreviewThumbMaxBytes) return fail(RecordError::TooLarge);
  switch (p.kind) {
    case preview_kind::nothing: return require(p.text.empty() && p.thumb.empty());
    case preview_kind::text: return require(!p.text.empty() && p.thumb.empty());
    // The text is left free here, so a picture may carry a caption.
    case preview_kind::picture: return require(!p.thumb.empty());
    default: return fail(RecordError::BadFormat);
  }
}

Check check_chat_request(const ChatRequestV1& r) {
  return require(r.chat_id.size() == kChatIdSize && r.chat_key.size() == kChatKeySize)
      .and_then([&] { return check_peer(r.requester_peer); })
      .and_then([&] { return check_peer(r.requester_pseudo); })
      .and_then([&] { return check_chars(r.requester_name, kDisplayNameMaxChars); })
      .and_then([&] { return check_via(r); })
      .and_then([&] { return require(r.created_at <= kMaxTime); })
      .and_then([&] { return r.preview ? check_preview(*r.preview) : Check{}; })
      .and_then([&] { return check_reply_inbox(r); });
}

// Both ids must be valid before they are compared, and the accepter's pseudonymous id must differ
// from the real one.
Check check_chat_accept(const ChatAcceptV1& a) {
  return require(a.chat_id.size() == kChatIdSize)
      .and_then([&] { return check_peer(a.accepter_peer); })
      .and_then([&] { return check_peer(a.accepter_pseudo); })
      .and_then([&] { return require(a.accepter_peer != a.accepter_pseudo); })
      .and_then([&] { return check_chars(a.accepter_name, kDisplayNameMaxChars); })
      .and_then([&] { return require(a.created_at <= kMaxTime); });
}

// Sizes are tested before the suite: suite 2 with a 1,216-byte key gives UnsupportedVersion, but
// with a key of another size BadFormat.
Check check_delivery_record(const DeliveryRecordV1& d) {
  return check_peer(d.peer)
      .and_then([&] { return require(d.inbox_addr.size() == kInboxAddrSize && d.kem_pk.size() == kInboxKemPublicKeySize); })
      .and_then([&] { return d.suite == kDeliverySuite ? Check{} : fail(RecordError::UnsupportedVersion); })
      .and_then([&] { return require(d.ts <= kMaxTime); });
}

// expires_at is only tested for range; whether the link has expired by now is not decided here.
Check check_link_v1(const LinkV1& l) {
  return check_peer(l.peer)
      .and_then([&] { return check_chars(l.name, kDisplayNameMaxChars); })
      .and_then([&] {
        return require(l.inbox_addr.size() == kInboxAddrSize && l.kem_hash.size() == kKemHashSize &&
                       l.token.size() == kLinkTokenSize &&
                       (l.kind == link_kind::single || l.kind == link_kind::permanent) && l.expires_at <= kMaxTime);
      });
}

}  // namespace corvetail::core
