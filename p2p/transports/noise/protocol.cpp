/*
 * Runs the key schedule, message encryption and turn-taking of an XX handshake, and turns the
 * result into two one-way ciphers. HandshakeState feeds every public key, Diffie-Hellman result
 * and payload through SymmetricState, whose running hash is the associated data of each
 * encryption, so both sides must process the same bytes in the same order. Each mix_key rekeys the
 * inner CipherState. After three messages, alternately written and read, into_transport splits the
 * chaining key into the pair that TransportState uses. Errors come back as values, and temporary
 * key buffers are wiped after use.
 */
#include "p2p/transports/noise/protocol.hpp"

#include "p2p/transports/noise/chacha_poly.hpp"

#include <sodium.h>

#include <cstring>
#include <limits>

#include "p2p/util/byte_order.hpp"
#include "p2p/util/sodium.hpp"

namespace corvetail::p2p::noise {
namespace {

// Feeds the parts in order as if they were one concatenated message, so callers need no joined
// buffer holding key material.
Key32 hmac(ByteView key, std::initializer_list<ByteView> parts) {
  crypto_auth_hmacsha256_state state;
  crypto_auth_hmacsha256_init(&state, key.data(), key.size());
  for (ByteView part : parts) crypto_auth_hmacsha256_update(&state, part.data(), part.size());
  Key32 out;
  crypto_auth_hmacsha256_final(&state, out.data());
  sodium_memzero(&state, sizeof state);
  return out;
}

/// The framework's two-output HKDF over HMAC-SHA256.
std::pair<Key32, Key32> hkdf2(const Key32& chaining_key, ByteView input_key_material) {
  // The input is first condensed into temp_key. The first output is then the HMAC of byte 1, and
  // the second is the HMAC of the first output followed by byte 2, so the order of the two calls
  // is fixed.
  Key32 temp_key = hmac(chaining_key, {input_key_material});
  const std::uint8_t one = 1;
  const std::uint8_t two = 2;
  Key32 first = hmac(temp_key, {ByteView(&one, 1)});
  Key32 second = hmac(temp_key, {first, ByteView(&two, 1)});
  sodium_memzero(temp_key.data(), temp_key.size());
  return {first, second};
}

// The first four bytes stay zero and the counter follows in little-endian order, so counter 1 sets
// byte 4 to 1 and leaves the rest zero. Both peers must lay it out identically or no tag will
// verify.
ChaChaPolyNonce aead_nonce(std::uint64_t counter) {
  ChaChaPolyNonce nonce{};
  store_le64(nonce.data() + 4, counter);
  return nonce;
}

// Reads exactly 32 bytes without a check, so the caller must have established that length first.
Key32 key_from(ByteView bytes) {
  Key32 key;
  std::memcpy(key.data(), bytes.data(), key.size());
  return key;
}

}  // namespace

DhKeypair DhKeypair::generate() {
  ensure_sodium();
  Key32 secret;
  randombytes_buf(secret.data(), secret.size());
  DhKeypair pair = from_secret(secret);
  sodium_memzero(secret.data(), secret.size());
  return pair;
}

// Derives the public half from the secret, so a pair made here cannot hold two halves that do not
// belong together.
DhKeypair DhKeypair::from_secret(const Key32& secret) {
  ensure_sodium();
  DhKeypair pair;
  pair.secret_ = secret;
  crypto_scalarmult_base(pair.public_.data(), pair.secret_.data());
  return pair;
}

DhKeypair::~DhKeypair() { sodium_memzero(secret_.data(), secret_.size()); }

Key32 DhKeypair::agree(const Key32& peer_public) const {
  Key32 shared{};
  // A low-order peer key yields zeros and a refusal code; the framework does not check it.
  [[maybe_unused]] int refused = crypto_scalarmult(shared.data(), secret_.data(), peer_public.data());
  return shared;
}

CipherState::~CipherState() { sodium_memzero(key_.data(), key_.size()); }

// Restarting the counter at zero is sound only because the key changes with it. Repeating a
// counter under one key would break the encryption.
void CipherState::initialize_key(const Key32& key) {
  key_ = key;
  nonce_ = 0;
  has_key_ = true;
}

NoiseResult<void> CipherState::encrypt_with_ad(ByteView ad, ByteView plaintext, Bytes& out) {
  if (!has_key_) {
    // Before the first mix_key, data passes through in the clear with no tag and the counter stays
    // put.
    append(out, plaintext);
    return {};
  }
  // Earlier content of `out` is kept and the result goes behind it. The resize may move the
  // buffer, so `plaintext` and `ad` must not point into `out`.
  const std::size_t start = out.size();
  out.resize(start + plaintext.size() + kTagLen);
  if (auto sealed = encrypt_to(ad, plaintext, out.data() + start); !sealed) {
    out.resize(start);
    return sealed;
  }
  return {};
}

NoiseResult<void> CipherState::encrypt_to(ByteView ad, ByteView plaintext, std::uint8_t* out) {
  // The highest counter value is never used, so the last message goes out under 2^64 - 2 and the
  // counter cannot wrap round to a used nonce.
  if (nonce_ == std::numeric_limits<std::uint64_t>::max()) return tl::unexpected(FrameworkError{"nonce exhausted"});
  chacha_poly_seal(key_, aead_nonce(nonce_), ad, plaintext, out);
  ++nonce_;
  return {};
}

NoiseResult<void> CipherState::decrypt_with_ad(ByteView ad, ByteView ciphertext, Bytes& out) {
  if (!has_key_) {
    append(out, ciphertext);
    return {};
  }
  // Must come before the subtraction below: sizes are unsigned, so 10 - 16 would wrap to a huge
  // length.
  if (ciphertext.size() < kTagLen) return tl::unexpected(FrameworkError{"message shorter than its tag"});
  const std::size_t start = out.size();
  out.resize(start + ciphertext.size() - kTagLen);
  if (auto opened = decrypt_to(ad, ciphertext, out.data() + start); !opened) {
    out.resize(start);
    return opened;
  }
  return {};
}

NoiseResult<void> CipherState::decrypt_to(ByteView ad, ByteView ciphertext, std::uint8_t* out) {
  if (nonce_ == std::numeric_limits<std::uint64_t>::max()) return tl::unexpected(FrameworkError{"nonce exhausted"});
  // Repeated here because read_message_to arrives without passing through decrypt_with_ad.
  if (ciphertext.size() < kTagLen) return tl::unexpected(FrameworkError{"message shorter than its tag"});
  if (!chacha_poly_open(key_, aead_nonce(nonce_), ad, ciphertext, out)) {
    return tl::unexpected(FrameworkError{"decryption failed"});
  }
  ++nonce_;
  return {};
}

SymmetricState::SymmetricState(std::string_view protocol_name) {
  ensure_sodium();
  // A name of up to 32 bytes is used as it is, padded by the zeros hash_ starts with, and a longer
  // one is hashed. kProtocolName has exactly 32 characters, so it is copied unpadded.
  if (protocol_name.size() <= kHashLen) {
    std::memcpy(hash_.data(), protocol_name.data(), protocol_name.size());
  } else {
    crypto_hash_sha256(hash_.data(), reinterpret_cast<const unsigned char*>(protocol_name.data()),
                       protocol_name.size());
  }
  chaining_key_ = hash_;
}

SymmetricState::~SymmetricState() { sodium_memzero(chaining_key_.data(), chaining_key_.size()); }

// Replaces the chaining key and rekeys the cipher from one derivation, so each new key depends on
// all the key material mixed before it.
void SymmetricState::mix_key(ByteView input_key_material) {
  auto [chaining_key, temp_key] = hkdf2(chaining_key_, input_key_material);
  chaining_key_ = chaining_key;
  cipher_.initialize_key(temp_key);
  sodium_memzero(chaining_key.data(), chaining_key.size());
  sodium_memzero(temp_key.data(), temp_key.size());
}

// Folds the data into the old hash, as SHA-256(hash_ || data). Even empty data changes the hash,
// so skipping a call on one side makes the two sides diverge.
void SymmetricState::mix_hash(ByteView data) {
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  crypto_hash_sha256_update(&state, hash_.data(), hash_.size());
  crypto_hash_sha256_update(&state, data.data(), data.size());
  crypto_hash_sha256_final(&state, hash_.data());
}

NoiseResult<void> SymmetricState::encrypt_and_hash(ByteView plaintext, Bytes& out) {
  const std::size_t start = out.size();
  // The hash passed here covers everything before this message part. It may be updated only
  // afterwards, because the reader has to verify with that same earlier value.
  if (auto done = cipher_.encrypt_with_ad(hash_, plaintext, out); !done) return done;
  mix_hash(ByteView(out).subspan(start));
  return {};
}

NoiseResult<void> SymmetricState::decrypt_and_hash(ByteView ciphertext, Bytes& out) {
  if (auto done = cipher_.decrypt_with_ad(hash_, ciphertext, out); !done) return done;
  // Mixes the ciphertext, not the plaintext, since that is what the writer mixed. After a failed
  // decryption the hash stays as it was.
  mix_hash(ciphertext);
  return {};
}

// Expands the final chaining key with empty input into two independent keys, each with its counter
// at zero. The handshake state itself is left unchanged.
std::pair<CipherState, CipherState> SymmetricState::split() const {
  auto [first, second] = hkdf2(chaining_key_, {});
  std::pair<CipherState, CipherState> result{CipherState(first), CipherState(second)};
  sodium_memzero(first.data(), first.size());
  sodium_memzero(second.data(), second.size());
  return result;
}

NoiseResult<void> TransportState::write_message(ByteView plaintext, Bytes& out) {
  // Leaves room for the tag: the longest plaintext is 65535 - 16 = 65519 bytes.
  if (plaintext.size() + kTagLen > MAX_NOISE_MESSAGE) return tl::unexpected(FrameworkError{"message too long"});
  return send_.encrypt_with_ad({}, plaintext, out);
}

NoiseResult<void> TransportState::read_message(ByteView message, Bytes& out) {
  if (message.size() > MAX_NOISE_MESSAGE) return tl::unexpected(FrameworkError{"message too long"});
  return receive_.decrypt_with_ad({}, message, out);
}

NoiseResult<void> TransportState::write_message_to(ByteView plaintext, std::uint8_t* out) {
  if (plaintext.size() + kTagLen > MAX_NOISE_MESSAGE) return tl::unexpected(FrameworkError{"message too long"});
  return send_.encrypt_to({}, plaintext, out);
}

NoiseResult<void> TransportState::read_message_to(ByteView message, std::uint8_t* out) {
  if (message.size() > MAX_NOISE_MESSAGE) return tl::unexpected(FrameworkError{"message too long"});
  return receive_.decrypt_to({}, message, out);
}

HandshakeState::HandshakeState(Role role, ByteView prologue, const DhKeypair& local_static,
                               std::optional<DhKeypair> fixed_ephemeral)
    : role_(role), symmetric_(kProtocolName), static_(local_static), fixed_ephemeral_(std::move(fixed_ephemeral)) {
  // Done even for an empty prologue. If the two sides pass different ones, the hashes differ and
  // the initiator fails to decrypt the static key in message 1.
  symmetric_.mix_hash(prologue);
}

bool HandshakeState::our_turn() const {
  // The initiator writes messages 0 and 2, the responder message 1.
  return (next_message_ % 2 == 0) == is_initiator();
}

// `remote` must hold a key. The message order ensures it, because the peer's ephemeral or static
// key is stored before the step that mixes it.
void HandshakeState::mix_dh(const DhKeypair& local, const std::optional<Key32>& remote) {
  Key32 shared = local.agree(*remote);
  symmetric_.mix_key(shared);
  sodium_memzero(shared.data(), shared.size());
}

// Writes the key part of the next message. With an empty payload the complete messages are 32, 96
// and 64 bytes: message 1 is 32 for the ephemeral key, 48 for the sealed static key and 16 for the
// payload's tag.
NoiseResult<void> HandshakeState::write_tokens(Bytes& out) {
  if (next_message_ < 2) {  // e
    ephemeral_ = fixed_ephemeral_ ? *fixed_ephemeral_ : DhKeypair::generate();
    append(out, ephemeral_->public_key());
    symmetric_.mix_hash(ephemeral_->public_key());
  }
  // Message 0 carries only the ephemeral key. No key is mixed yet, so its payload travels
  // unencrypted.
  if (next_message_ == 0) return {};
  // Has to precede the static key, because this result supplies the key that encrypts it.
  if (next_message_ == 1) mix_dh(*ephemeral_, remote_ephemeral_);  // ee
  if (auto done = symmetric_.encrypt_and_hash(static_.public_key(), out); !done) return done;  // s
  mix_dh(static_, remote_ephemeral_);  // es on the responder, se on the initiator
  return {};
}

// Mirrors write_tokens step by step and consumes what it reads from the front of `message`,
// leaving the caller just the payload.
NoiseResult<void> HandshakeState::read_tokens(ByteView& message) {
  auto take = [&](std::size_t count) -> NoiseResult<ByteView> {
    if (message.size() < count) return tl::unexpected(FrameworkError{"handshake message too short"});
    ByteView head = message.first(count);
    message = message.subspan(count);
    return head;
  };
  if (next_message_ < 2) {  // e
    auto bytes = take(kDhLen);
    if (!bytes) return tl::unexpected(bytes.error());
    remote_ephemeral_ = key_from(*bytes);
    symmetric_.mix_hash(*bytes);
  }
  if (next_message_ == 0) return {};
  if (next_message_ == 1) mix_dh(*ephemeral_, remote_ephemeral_);  // ee
  // With a key set, the sealed static key takes 32 + 16 = 48 bytes and decrypts to the 32 that
  // key_from needs.
  auto sealed_static = take(kDhLen + (symmetric_.has_key() ? kTagLen : 0));  // s
  if (!sealed_static) return tl::unexpected(sealed_static.error());
  Bytes remote_static;
  if (auto done = symmetric_.decrypt_and_hash(*sealed_static, remote_static); !done) return done;
  remote_static_ = key_from(remote_static);
  mix_dh(*ephemeral_, remote_static_);  // es on the initiator, se on the responder
  return {};
}

NoiseResult<void> HandshakeState::write_message(ByteView payload, Bytes& out) {
  if (is_finished() || !our_turn()) return tl::unexpected(FrameworkError{"not our turn to write"});
  // Built separately so that a failure leaves `out` untouched and the size limit applies to this
  // message alone, not to what `out` already held.
  Bytes message;
  if (auto done = write_tokens(message); !done) return done;
  if (auto done = symmetric_.encrypt_and_hash(payload, message); !done) return done;
  if (message.size() > MAX_NOISE_MESSAGE) return tl::unexpected(FrameworkError{"message too long"});
  append(out, message);
  ++next_message_;
  return {};
}

NoiseResult<void> HandshakeState::read_message(ByteView message, Bytes& out) {
  if (is_finished() || our_turn()) return tl::unexpected(FrameworkError{"not our turn to read"});
  if (message.size() > MAX_NOISE_MESSAGE) return tl::unexpected(FrameworkError{"message too long"});
  if (auto done = read_tokens(message); !done) return done;
  // Only the payload is left in `message`. Its tag also covers the static-key exchange just mixed
  // in, and the turn passes only once it verifies.
  if (auto done = symmetric_.decrypt_and_hash(message, out); !done) return done;
  ++next_message_;
  return {};
}

NoiseResult<TransportState> HandshakeState::into_transport() const {
  if (!is_finished()) return tl::unexpected(FrameworkError{"handshake not finished"});
  auto [initiator_to_responder, responder_to_initiator] = symmetric_.split();
  // Both sides derive the same pair in the same order, so the responder swaps them to send with
  // the key the initiator receives with.
  if (is_initiator()) return TransportState(initiator_to_responder, responder_to_initiator);
  return TransportState(responder_to_initiator, initiator_to_responder);
}

}  // namespace corvetail::p2p::noise
