/*
 * Signs moderation records and checks their signatures. Each kind has one function that builds its
 * signing text, called by both the signing and the checking side, so the two agree byte for byte.
 * Signing derives the peer id from the keypair, stores it in the record and signs the text;
 * checking recovers the public key from the stored peer id, with no key lookup. Ids and timestamp
 * must be filled in before signing, since a later change to a value in the text makes the check
 * fail.
 */
#include "core/records/moderation_signing.hpp"

#include <optional>

#include "p2p/identity/peer_id.hpp"

namespace corvetail::core {
namespace {

// An identity peer id is two multihash bytes, code and length, then the public key in protobuf
// form. For Ed25519 that form is 36 bytes, 4 of framing and 32 of key, hence 2 + 36 = 38.
constexpr std::size_t identity_peer_id_size = 38;
constexpr std::uint64_t identity_multihash_code = 0;

std::string joined(std::string_view prefix, std::initializer_list<std::string_view> values) {
  std::string text(prefix);
  // The prefix brings its own colon, so the flag keeps a second from following it: `like:` with
  // m1, g1, P and 5 gives `like:m1:g1:P:5`. An empty value keeps its place, as in `like::g1:P:5`.
  bool first = true;
  for (auto value : values) {
    if (!first) text += ':';
    text += value;
    first = false;
  }
  return text;
}

struct Signer {
  Bytes peer_id;
  std::string peer_text;
};

// Both forms come from one `PeerId`, so the bytes stored in the record and the base58 text that is
// signed name the same peer.
Signer signer_of(const p2p::Keypair& keypair) {
  const auto id = p2p::PeerId::from_public_key(keypair.public_key());
  return {id.to_bytes(), id.to_base58()};
}

Bytes signature_of(const p2p::Keypair& keypair, const std::string& text) { return keypair.sign(as_bytes(text)).value(); }

// `text_for` builds the signing text from the peer's base58 form.
template <class TextFor>
bool verify_signed(ByteView peer_id, ByteView signature, TextFor&& text_for) {
  if (peer_id.size() != identity_peer_id_size) return false;
  auto id = p2p::PeerId::from_bytes(peer_id);
  // The right length is not enough: only the identity code means that the digest is the key
  // itself, while a hash would leave no key to decode.
  if (!id || id->multihash().code() != identity_multihash_code) return false;
  auto key = p2p::PublicKey::try_decode_protobuf(id->multihash().digest());
  if (!key) return false;
  const std::string text = text_for(id->to_base58());
  return key->verify(as_bytes(text), signature);
}

}  // namespace

std::string like_signing_text(const ContentLike& like, std::string_view voter) {
  // The list only views the string from `std::to_string`; that temporary lives until the full
  // expression ends, by which time `joined` has copied it.
  return joined("like:", {like.message_id, like.group_id, voter, std::to_string(like.timestamp)});
}

std::string report_signing_text(const ContentReport& report, std::string_view reporter) {
  return joined("report:", {report.message_id, report.group_id, reporter, std::to_string(report.timestamp)});
}

std::string delete_group_signing_text(const DeleteGroupSignal& signal, std::string_view creator) {
  return joined("delete_group:", {signal.group_id, creator, std::to_string(signal.timestamp)});
}

// The prefix alone sets apart the three uses of this struct: for group g, peer P and time 5 the
// texts are `delete_group:g:P:5`, `archive:g:P:5` and `member_left:g:P:5`, so a signature for one
// does not verify as another.
std::string archive_signing_text(const DeleteGroupSignal& signal, std::string_view signer) {
  return joined("archive:", {signal.group_id, signer, std::to_string(signal.timestamp)});
}

std::string member_leave_signing_text(const DeleteGroupSignal& leave, std::string_view leaver) {
  return joined("member_left:", {leave.group_id, leaver, std::to_string(leave.timestamp)});
}

std::string delete_media_signing_text(const DeleteMediaSignal& signal, std::string_view sender) {
  return joined("delete_media:", {signal.message_id, signal.group_id, sender, std::to_string(signal.timestamp)});
}

void sign_like(ContentLike& like, const p2p::Keypair& signer) {
  auto self = signer_of(signer);
  // Only `peer_id` is moved from; `peer_text` stays intact for the signing text.
  like.voter_peer_id = std::move(self.peer_id);
  like.signature = signature_of(signer, like_signing_text(like, self.peer_text));
}

void sign_report(ContentReport& report, const p2p::Keypair& signer) {
  auto self = signer_of(signer);
  report.reporter_peer_id = std::move(self.peer_id);
  report.signature = signature_of(signer, report_signing_text(report, self.peer_text));
}

void sign_delete_group(DeleteGroupSignal& signal, const p2p::Keypair& signer) {
  auto self = signer_of(signer);
  signal.creator_peer_id = std::move(self.peer_id);
  signal.signature = signature_of(signer, delete_group_signing_text(signal, self.peer_text));
}

void sign_archive_registration(DeleteGroupSignal& signal, const p2p::Keypair& signer) {
  auto self = signer_of(signer);
  signal.creator_peer_id = std::move(self.peer_id);
  signal.signature = signature_of(signer, archive_signing_text(signal, self.peer_text));
}

void sign_member_leave(DeleteGroupSignal& leave, const p2p::Keypair& signer) {
  auto self = signer_of(signer);
  leave.creator_peer_id = std::move(self.peer_id);
  leave.signature = signature_of(signer, member_leave_signing_text(leave, self.peer_text));
}

void sign_delete_media(DeleteMediaSignal& signal, const p2p::Keypair& signer) {
  auto self = signer_of(signer);
  signal.sender_peer_id = std::move(self.peer_id);
  signal.signature = signature_of(signer, delete_media_signing_text(signal, self.peer_text));
}

bool verify_like(const ContentLike& like) {
  return verify_signed(like.voter_peer_id, like.signature,
                       [&](const std::string& voter) { return like_signing_text(like, voter); });
}

bool verify_report(const ContentReport& report) {
  return verify_signed(report.reporter_peer_id, report.signature,
                       [&](const std::string& reporter) { return report_signing_text(report, reporter); });
}

// Tells that the peer named in the record signed it; whether that peer may delete the group is not
// decided here.
bool verify_delete_group(const DeleteGroupSignal& signal) {
  return verify_signed(signal.creator_peer_id, signal.signature,
                       [&](const std::string& creator) { return delete_group_signing_text(signal, creator); });
}

bool verify_archive_registration(const DeleteGroupSignal& signal) {
  return verify_signed(signal.creator_peer_id, signal.signature,
                       [&](const std::string& signer) { return archive_signing_text(signal, signer); });
}

bool verify_member_leave(const DeleteGroupSignal& leave) {
  return verify_signed(leave.creator_peer_id, leave.signature,
                       [&](const std::string& leaver) { return member_leave_signing_text(leave, leaver); });
}

bool verify_delete_media(const DeleteMediaSignal& signal) {
  return verify_signed(signal.sender_peer_id, signal.signature,
                       [&](const std::string& sender) { return delete_media_signing_text(signal, sender); });
}

}  // namespace corvetail::core
