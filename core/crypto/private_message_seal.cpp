#include "core/crypto/private_message_seal.hpp"

#include <sodium.h>

#include <stdexcept>

#include "core/crypto/pchat_signing.hpp"
#include "p2p/identity/peer_id.hpp"
#include "p2p/identity/peer_id_keys.hpp"
#include "p2p/util/byte_order.hpp"
#include "p2p/util/sodium.hpp"

namespace corvetail::core {

namespace {

constexpr std::string_view kPrivateHeaderTag = "pchat/v1/hdr";
constexpr std::string_view kPrivateAadTag = "pchat/v1/msg2";
constexpr std::size_t kPrivateSignatureSize = 64;
constexpr std::size_t kPrivateNonceSize = crypto_aead_chacha20poly1305_ietf_NPUBBYTES;

void hash_be32(Sha256& hash, std::uint32_t value) {
  const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
                                 static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
  hash.update(ByteView(bytes, 4));
}

void hash_be64(Sha256& hash, std::uint64_t value) {
  hash_be32(hash, static_cast<std::uint32_t>(value >> 32));
  hash_be32(hash, static_cast<std::uint32_t>(value));
}

void hash_len_prefixed_text(Sha256& hash, std::string_view value) { hash_len_prefixed(hash, as_bytes(value)); }

// The pseudonym signs in its own name only, under the message's domain tag, so the signature
// is made and checked here directly rather than through the records' signer checks: a peer id
// with a small-order key never verifies (libsodium refuses such keys), which is all the open
// needs of it.
Bytes domain_message(ByteView signed_bytes) {
  Bytes message;
  message.reserve(pchat_tag::message.size() + 1 + signed_bytes.size());
  append(message, as_bytes(pchat_tag::message));
  message.push_back(0);
  append(message, signed_bytes);
  return message;
}

void append_len_prefixed(Bytes& out, std::string_view value) {
  append_be32(out, static_cast<std::uint32_t>(value.size()));
  append(out, as_bytes(value));
}

}  // namespace

void hash_len_prefixed(Sha256& hash, ByteView value) {
  hash_be32(hash, static_cast<std::uint32_t>(value.size()));
  hash.update(value);
}

Sha256Digest private_message_header_digest(const ChatMessage& row) {
  Sha256 hash;
  hash.update(as_bytes(kPrivateHeaderTag));
  const std::uint8_t zero = 0;
  hash.update(ByteView(&zero, 1));
  hash_len_prefixed(hash, row.sender_peer_id);
  hash_be64(hash, static_cast<std::uint64_t>(row.timestamp));
  hash_len_prefixed_text(hash, row.reply_to_id);
  hash_len_prefixed_text(hash, row.media_cid);
  hash_len_prefixed_text(hash, row.media_type);
  hash_be64(hash, static_cast<std::uint64_t>(row.media_size));
  hash_be32(hash, row.media_width);
  hash_be32(hash, row.media_height);
  hash_len_prefixed_text(hash, row.thumb_cid);
  hash_len_prefixed_text(hash, row.hls_init_cid);
  hash_be32(hash, static_cast<std::uint32_t>(row.hls_segment_cids.size()));
  for (const auto& cid : row.hls_segment_cids) hash_len_prefixed_text(hash, cid);
  hash_len_prefixed_text(hash, row.reshare_of_msg_id);
  hash_be32(hash, row.media_enc);
  return hash.finish();
}

Bytes message_seal_aad(std::string_view chat_id, std::string_view message_id, std::uint32_t key_version,
                       const Sha256Digest& header) {
  Bytes aad;
  aad.reserve(kPrivateAadTag.size() + chat_id.size() + 1 + message_id.size() + 1 + 4 + header.size());
  append(aad, as_bytes(kPrivateAadTag));
  append(aad, as_bytes(chat_id));
  aad.push_back(0);
  append(aad, as_bytes(message_id));
  aad.push_back(0);
  append_be32(aad, key_version);
  append(aad, header);
  return aad;
}

Bytes private_message_signed_bytes(std::string_view chat_id, std::string_view message_id, std::uint32_t key_version,
                                   const Sha256Digest& header, ByteView body) {
  Bytes signed_bytes;
  signed_bytes.reserve(4 + chat_id.size() + 4 + message_id.size() + 4 + header.size() + 32);
  append_len_prefixed(signed_bytes, chat_id);
  append_len_prefixed(signed_bytes, message_id);
  append_be32(signed_bytes, key_version);
  append(signed_bytes, header);
  append(signed_bytes, sha256(body));
  return signed_bytes;
}

std::optional<SplitSignature> split_signature(ByteView plaintext) {
  if (plaintext.size() < kPrivateSignatureSize) return std::nullopt;
  return SplitSignature{plaintext.first(kPrivateSignatureSize), plaintext.subspan(kPrivateSignatureSize)};
}

PchatResult<Bytes> seal_private_message(const GroupKeyBytes& chat_key, std::uint32_t key_version,
                                        std::string_view chat_id, std::string_view message_id,
                                        const Sha256Digest& header, ByteView body, const p2p::Keypair& pseudonym) {
  ensure_sodium();
  std::uint8_t nonce[kPrivateNonceSize];
  randombytes_buf(nonce, sizeof nonce);
  auto signature =
      pseudonym.sign(domain_message(private_message_signed_bytes(chat_id, message_id, key_version, header, body)));
  if (!signature || signature->size() != kPrivateSignatureSize) return tl::unexpected(RecordError::BadIdentity);

  Bytes plaintext;
  plaintext.reserve(kPrivateSignatureSize + body.size());
  append(plaintext, *signature);
  append(plaintext, body);
  const Bytes aad = message_seal_aad(chat_id, message_id, key_version, header);

  Bytes sealed;
  sealed.resize(kPrivateSealHeaderSize + plaintext.size() + kBodyTagSize);
  sealed[0] = kPrivateSealFormat;
  sealed[1] = kPrivateSealVersion;
  store_be32(sealed.data() + 2, key_version);
  std::copy(nonce, nonce + kPrivateNonceSize, sealed.begin() + 6);
  GroupKeyBytes key = chat_key;
  unsigned long long written = 0;
  const int failed = crypto_aead_chacha20poly1305_ietf_encrypt(
      sealed.data() + kPrivateSealHeaderSize, &written, plaintext.data(), plaintext.size(), aad.data(), aad.size(),
      nullptr, nonce, key.data());
  sodium_memzero(key.data(), key.size());
  sodium_memzero(plaintext.data(), plaintext.size());
  if (failed != 0) throw std::logic_error("el cifrado en memoria no falla");
  return sealed;
}

tl::expected<Bytes, OpenError> open_private_message(const GroupKeyBytes& chat_key, std::uint32_t expected_version,
                                                    std::string_view chat_id, std::string_view message_id,
                                                    const Sha256Digest& header, ByteView expected_signer,
                                                    ByteView sealed) {
  if (sealed.size() < 2) return tl::unexpected(OpenError::TooShort);
  if (sealed[0] != kPrivateSealFormat || sealed[1] != kPrivateSealVersion) return tl::unexpected(OpenError::WrongFormat);
  if (sealed.size() < kPrivateSealMinSize) return tl::unexpected(OpenError::TooShort);
  if (load_be32(sealed.data() + 2) != expected_version) return tl::unexpected(OpenError::Undecryptable);

  ensure_sodium();
  const Bytes aad = message_seal_aad(chat_id, message_id, expected_version, header);
  const ByteView ciphertext = sealed.subspan(kPrivateSealHeaderSize);
  Bytes plaintext(ciphertext.size() - kBodyTagSize);
  unsigned long long opened = 0;
  GroupKeyBytes key = chat_key;
  const int failed = crypto_aead_chacha20poly1305_ietf_decrypt(plaintext.data(), &opened, nullptr, ciphertext.data(),
                                                               ciphertext.size(), aad.data(), aad.size(),
                                                               sealed.data() + 6, key.data());
  sodium_memzero(key.data(), key.size());
  if (failed != 0) return tl::unexpected(OpenError::Undecryptable);

  auto split = split_signature(plaintext);
  if (!split) return tl::unexpected(OpenError::TooShort);
  auto signer = p2p::public_key_of_peer_id(expected_signer);
  if (expected_signer.size() != p2p::kEd25519PeerIdBytes || !signer ||
      !signer->verify(domain_message(private_message_signed_bytes(chat_id, message_id, expected_version, header,
                                                                  split->body)),
                      split->signature)) {
    return tl::unexpected(OpenError::BadSignature);
  }
  Bytes body(split->body.begin(), split->body.end());
  sodium_memzero(plaintext.data(), plaintext.size());
  return body;
}

std::optional<std::uint32_t> private_seal_key_version(ByteView sealed) {
  if (sealed.size() < 6 || sealed[0] != kPrivateSealFormat || sealed[1] != kPrivateSealVersion) return std::nullopt;
  return load_be32(sealed.data() + 2);
}

}  // namespace corvetail::core
