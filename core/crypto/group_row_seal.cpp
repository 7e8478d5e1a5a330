/*
 * Turns one's own message into a sealed group row and checks such rows. Two signatures are
 * layered: the identity signs an author block that is encrypted with the body, and a writer key
 * derived for each message signs the row around the ciphertext. Sealing therefore works from the
 * inside out: sender and nonce are fixed, the author block is signed, the body is encrypted, and
 * the seal comes last. The outer seal can be checked without the group key, while the author block
 * and the true sender need the opened body. Signing and checking share the same input builders.
 */
#include "core/crypto/group_row_seal.hpp"

#include <sodium.h>

#include <algorithm>

#include "core/crypto/hkdf.hpp"
#include "core/crypto/signature_verdicts.hpp"
#include "p2p/identity/peer_id.hpp"
#include "p2p/identity/peer_id_keys.hpp"
#include "p2p/util/byte_order.hpp"
#include "p2p/util/sodium.hpp"

namespace corvetail::core {

using p2p::kEd25519PeerIdBytes;

namespace {

// Each tag belongs to one purpose, so a signature or digest made for one input does not fit
// another. Changing a tag breaks everything already signed or derived with it.
constexpr std::string_view kHeaderTag = "crvt3/group-row/header/v1";
constexpr std::string_view kWriterTag = "crvt3/group-row/writer/v1";
constexpr std::string_view kSealTag = "crvt3/group-row/seal/v1";
constexpr std::string_view kAuthorTagV1 = "crvt3/group-row/author/v1";
constexpr std::string_view kAuthorTagV2 = "crvt3/group-row/author/v2";
constexpr std::size_t kSignatureSize = 64;

// The length in front keeps neighbouring fields apart: "ab" then "c" and "a" then "bc" would
// otherwise give the same bytes.
void put_lp(Bytes& out, ByteView value) {
  append_be32(out, static_cast<std::uint32_t>(value.size()));
  append(out, value);
}

void put_lp(Bytes& out, std::string_view value) { put_lp(out, as_bytes(value)); }

bool equal(ByteView a, ByteView b) { return std::ranges::equal(a, b); }

// Segment ids are joined by "," in the store, so an empty id or one holding "," could not come
// back out the same and would break the signature.
bool segment_cids_storable(const ChatMessage& row) {
  return std::ranges::all_of(row.hls_segment_cids,
                             [](const std::string& cid) { return !cid.empty() && cid.find(',') == std::string::npos; });
}

Bytes own_peer_id(const p2p::Keypair& identity) { return p2p::peer_id_bytes_of_public_key(identity.public_key()); }

Result<Bytes> sign(const p2p::Keypair& key, ByteView message) {
  auto signature = key.sign(message);
  // The fixed 64 bytes matter because the block and the seal are later cut at fixed offsets.
  if (!signature || signature->size() != kSignatureSize) return fail("the key gives no Ed25519 signature");
  return std::move(*signature);
}

}  // namespace

// A non-empty wire_sender wins over sender_peer_id, and the signatures cover whichever is chosen
// here.
ByteView row_sender(const ChatMessage& row) {
  return row.wire_sender.empty() ? ByteView(row.sender_peer_id) : ByteView(row.wire_sender);
}

// The same identity, group and message id always give the same key, so nothing needs storing;
// another message id gives another key.
Result<p2p::Keypair> derive_group_row_writer_key(const p2p::Keypair& identity, std::string_view group_id,
                                                 std::string_view id) {
  if (group_id.empty() || id.empty()) return fail("a writer key needs the group id and the message id");
  Bytes info;
  put_lp(info, group_id);
  put_lp(info, id);
  auto pair = identity.ed25519_to_bytes();
  std::array<std::uint8_t, p2p::kEd25519SecretKeySize> seed{};
  const bool derived = hkdf_sha256(as_bytes(kWriterTag), ByteView(pair.data(), p2p::kEd25519SecretKeySize), info, seed);
  sodium_memzero(pair.data(), pair.size());
  if (!derived) return fail("the writer key derivation failed");
  return p2p::Keypair::ed25519_from_bytes(seed);  // wipes the seed
}

// Field order, integer widths and length prefixes are the signed format; changing any of them
// invalidates existing signatures. The group id and message id are not in the digest, so both
// callers add them beside it.
Sha256Digest group_row_header_digest(const ChatMessage& row) {
  Bytes input;
  append(input, as_bytes(kHeaderTag));
  input.push_back(0x00);
  put_lp(input, row_sender(row));
  append_be64(input, static_cast<std::uint64_t>(row.timestamp));
  put_lp(input, row.reply_to_id);
  put_lp(input, row.media_cid);
  put_lp(input, row.media_type);
  append_be64(input, static_cast<std::uint64_t>(row.media_size));
  append_be32(input, row.media_width);
  append_be32(input, row.media_height);
  put_lp(input, row.thumb_cid);
  put_lp(input, row.hls_init_cid);
  // The count marks where the list ends, so a segment id cannot be read as the field that follows.
  append_be32(input, static_cast<std::uint32_t>(row.hls_segment_cids.size()));
  for (const auto& cid : row.hls_segment_cids) put_lp(input, cid);
  put_lp(input, row.reshare_of_msg_id);
  append_be32(input, row.media_enc);
  return sha256(input);
}

// The ciphertext enters as a hash, so the seal can be checked without opening the body, and any
// change to enc_body breaks it.
Bytes group_row_seal_input(const ChatMessage& row, ByteView writer_peer_id) {
  Bytes input;
  append(input, as_bytes(kSealTag));
  input.push_back(0x00);
  input.push_back(kRowSealVersion);
  put_lp(input, row.group_id);
  put_lp(input, row.id);
  append(input, group_row_header_digest(row));
  put_lp(input, writer_peer_id);
  append(input, sha256(row.enc_body));
  return input;
}

// The nonce ties the author's signature to one particular encryption of the body. The prefix stops
// before the author field, since a signature cannot cover itself.
Bytes group_row_author_input(std::uint8_t version, const ChatMessage& row, ByteView nonce, ByteView author_peer_id,
                             ByteView body_prefix) {
  Bytes input;
  // Any version other than 2 would take the first tag; both callers pass only 1 or 2.
  append(input, as_bytes(version == 2 ? kAuthorTagV2 : kAuthorTagV1));
  input.push_back(0x00);
  input.push_back(version);
  put_lp(input, row.group_id);
  put_lp(input, row.id);
  append(input, group_row_header_digest(row));
  append(input, nonce);
  put_lp(input, author_peer_id);
  append(input, sha256(body_prefix));
  return input;
}

// Version 1 is for a row that names the identity as sender. Version 2 is for a row sent under the
// writer's id, where the author is named only inside the encrypted body.
Result<Bytes> sign_author_block(const ChatMessage& row, const BodyNonce& nonce, ByteView body,
                                const p2p::Keypair& identity, bool pseudonymous) {
  const Bytes own = own_peer_id(identity);
  if (own.size() != kEd25519PeerIdBytes) return fail("the identity is not an Ed25519 key");
  if (row.group_id.empty() || row.id.empty()) return fail("the row has no group id or no id");
  const std::uint8_t version = pseudonymous ? 2 : 1;
  const ByteView sender = row_sender(row);
  if (version == 1 && !equal(sender, own)) return fail("the row's sender is not the identity");
  if (version == 2) {
    if (equal(sender, own)) return fail("a pseudonymous row names the identity as sender");
    // The author's signature covers this field, which is how the identity vouches for the
    // pseudonymous sender. A mismatch would give a block that check_author_block rejects.
    auto writer = find_body_field(body, kWriterField);
    if (!writer || !writer->has_value() || (*writer)->size() != kEd25519PeerIdBytes || !equal(**writer, sender)) {
      return fail("the body's writer is not the row's pseudonymous sender");
    }
  }
  if (!segment_cids_storable(row)) return fail("a segment content id is empty or holds a comma");
  auto trailer = split_body_trailer(body);
  if (!trailer) return fail("the body's trailer is malformed");
  if (trailer->author) return fail("the body is already signed by an author");
  // The whole body is signed. Once the block is appended, split_body_trailer gives these same
  // bytes back as the prefix, so the check rebuilds the same input.
  auto signature = sign(identity, group_row_author_input(version, row, nonce, own, body));
  if (!signature) return tl::unexpected(signature.error());
  Bytes out(body.begin(), body.end());
  // The key byte is 15 · 8 + 2 = 0x7A. The block is 1 + 38 + 64 = 103 bytes, so its length also
  // fits in one varint byte.
  out.push_back(0x7A);
  out.push_back(static_cast<std::uint8_t>(kAuthorBlockSize));
  out.push_back(version);
  append(out, own);
  append(out, *signature);
  return out;
}

// Call this once the row is final: a later change to enc_body, the ids or a header field makes the
// seal invalid. The result is the version, the writer's id and the signature, in that order.
Result<Bytes> make_row_seal(const ChatMessage& row, const p2p::Keypair& writer) {
  if (row.enc_body.empty() || row.group_id.empty() || row.id.empty()) {
    return fail("the row has no encrypted body, group id or id");
  }
  if (!segment_cids_storable(row)) return fail("a segment content id is empty or holds a comma");
  const Bytes writer_id = own_peer_id(writer);
  if (writer_id.size() != kEd25519PeerIdBytes) return fail("the writer is not an Ed25519 key");
  auto signature = sign(writer, group_row_seal_input(row, writer_id));
  if (!signature) return tl::unexpected(signature.error());
  Bytes seal{kRowSealVersion};
  append(seal, writer_id);
  append(seal, *signature);
  return seal;
}

Result<ChatMessage> seal_group_row(const ChatMessage& message, const GroupKeyBytes& group_key,
                                   const p2p::Keypair& identity, bool pseudonymous) {
  ensure_sodium();
  if (!equal(message.sender_peer_id, own_peer_id(identity))) return fail("only the own message is sealed");
  // The private fields are cleared in this copy only; the body is built from the untouched message
  // further down.
  ChatMessage row = message;
  row.text.clear();
  row.sender_name.clear();
  row.thumb_data.clear();
  row.hls_manifest.clear();
  row.media_filename.clear();
  row.media_key.clear();
  row.hls_init_key.clear();
  row.hls_segment_keys.clear();
  row.thumb_key.clear();
  // A leftover wire_sender would take precedence in row_sender and be signed in place of the
  // sender set below.
  row.wire_sender.clear();
  row.seal.clear();
  BodyNonce nonce{};
  randombytes_buf(nonce.data(), nonce.size());
  row.enc_body.assign(nonce.begin(), nonce.end());

  auto writer = derive_group_row_writer_key(identity, row.group_id, row.id);
  if (!writer) return tl::unexpected(writer.error());
  const Bytes writer_id = own_peer_id(*writer);
  // Must come before the author block is signed, because the header digest covers the sender and
  // version 2 compares it with the writer field.
  if (pseudonymous) row.sender_peer_id = writer_id;

  // The writer is named in both modes, so seal_matches_writer can also link the seal to the author
  // of an ordinary row.
  auto plain = append_writer_field(build_encrypted_body(message), writer_id);
  if (!plain) return fail("the body has no room for the writer field");
  auto body = sign_author_block(row, nonce, *plain, identity, pseudonymous);
  // Wiped before the result is tested, so a failed signing leaves no plaintext in this buffer.
  sodium_memzero(plain->data(), plain->size());
  if (!body) return tl::unexpected(body.error());
  row.enc_body = seal_with_group_key(group_key, nonce, *body);
  sodium_memzero(body->data(), body->size());
  auto seal = make_row_seal(row, *writer);
  if (!seal) return tl::unexpected(seal.error());
  row.seal = std::move(*seal);
  return row;
}

// Takes the opened body together with its row. A body without an author field is unsigned rather
// than forged; a field that is present but does not hold up is forged, unless its version is
// unknown.
SealStatus check_author_block(const ChatMessage& row, ByteView body) {
  auto trailer = split_body_trailer(body);
  if (!trailer) return SealStatus::forged(ForgedReason::Misplaced);
  if (!trailer->author) return SealStatus::unsigned_();
  const ByteView block = *trailer->author;
  if (block.empty()) return SealStatus::forged(ForgedReason::BadBlock);
  const std::uint8_t version = block[0];
  // The version is judged before the size, so a block of 200 bytes starting with 3 is an unknown
  // suite, while one of 102 bytes starting with 1 is a bad block.
  if (version != 1 && version != 2) return SealStatus::unknown_suite();
  if (block.size() != kAuthorBlockSize) return SealStatus::forged(ForgedReason::BadBlock);
  const ByteView author = block.subspan(1, kEd25519PeerIdBytes);
  const ByteView signature = block.subspan(1 + kEd25519PeerIdBytes);
  const ByteView sender = row_sender(row);
  // In version 1 the author and the row's sender must be the same id.
  if (version == 1 && (sender.size() != kEd25519PeerIdBytes || !equal(sender, author))) {
    return SealStatus::forged(ForgedReason::OtherSender);
  }
  // Version 2 turns the rule round: the sender must differ from the author and equal the writer
  // field, which lies in the signed prefix.
  if (version == 2) {
    if (equal(sender, author)) return SealStatus::forged(ForgedReason::OtherSender);
    auto writer = find_body_field(trailer->prefix, kWriterField);
    if (!writer || !writer->has_value() || (*writer)->size() != kEd25519PeerIdBytes ||
        sender.size() != kEd25519PeerIdBytes || !equal(**writer, sender)) {
      return SealStatus::forged(ForgedReason::OtherSender);
    }
  }
  // The nonce is read from the front of enc_body, and first() requires that many bytes to be
  // there.
  if (row.enc_body.size() < kBodyNonceSize) return SealStatus::forged(ForgedReason::BadSignature);
  const Bytes input = group_row_author_input(version, row, ByteView(row.enc_body).first(kBodyNonceSize), author,
                                             trailer->prefix);
  if (!verify_row_signature(author, input, signature)) return SealStatus::forged(ForgedReason::BadSignature);
  return SealStatus::signed_();
}

// Valid means that the key named in the seal signed this row. It does not say whose key that is;
// seal_matches_writer makes that link once the body is open.
SealCheck verify_message_seal(const ChatMessage& row) {
  if (row.seal.empty()) return SealCheck::Absent;
  if (row.seal[0] != kRowSealVersion) return SealCheck::OtherVersion;
  // The exact size has to be settled before the fixed offsets below are cut.
  if (row.seal.size() != kRowSealSize || row.enc_body.empty()) return SealCheck::Invalid;
  const ByteView writer = ByteView(row.seal).subspan(1, kEd25519PeerIdBytes);
  const ByteView signature = ByteView(row.seal).subspan(1 + kEd25519PeerIdBytes);
  if (!verify_row_signature(writer, group_row_seal_input(row, writer), signature)) return SealCheck::Invalid;
  return SealCheck::Valid;
}

bool seal_matches_writer(ByteView seal, ByteView body, const SealStatus& status) {
  // The writer field counts only when the author's signature covers it, so any other status ends
  // the comparison.
  if (!status.is(SealStatus::Kind::Signed)) return false;
  auto writer = writer_id_of_seal(seal);
  if (!writer) return false;
  auto named = find_body_field(body, kWriterField);
  return named && named->has_value() && (*named)->size() == kEd25519PeerIdBytes && equal(**named, *writer);
}

// The first id is who the message is from, the second the id the row travelled under when that
// differs. A pseudonymous row from W signed by A gives A and W; an ordinary row from A gives A and
// an empty second id.
OpenedSenders senders_after_open(const ChatMessage& row, ByteView body, const SealStatus& status) {
  const ByteView sender = row_sender(row);
  OpenedSenders plain{Bytes(sender.begin(), sender.end()), {}};
  if (!status.is(SealStatus::Kind::Signed)) return plain;
  auto trailer = split_body_trailer(body);
  if (!trailer || !trailer->author) return plain;
  const ByteView block = *trailer->author;
  // The body and the status arrive as separate arguments, so the block's shape is checked again
  // before it is cut.
  if (block.size() != kAuthorBlockSize || (block[0] != 1 && block[0] != 2)) return plain;
  const ByteView author = block.subspan(1, kEd25519PeerIdBytes);
  if (sender.size() == kEd25519PeerIdBytes && equal(author, sender)) return plain;
  return OpenedSenders{Bytes(author.begin(), author.end()), Bytes(sender.begin(), sender.end())};
}

// The size test comes first, so an empty seal returns nothing before seal[0] is read. The id is
// copied and does not depend on the seal's lifetime.
std::optional<Bytes> writer_id_of_seal(ByteView seal) {
  if (seal.size() != kRowSealSize || seal[0] != kRowSealVersion) return std::nullopt;
  const ByteView writer = seal.subspan(1, kEd25519PeerIdBytes);
  return Bytes(writer.begin(), writer.end());
}

}  // namespace corvetail::core
