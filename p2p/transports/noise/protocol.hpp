#pragma once
// The Noise Protocol Framework for Noise_XX_25519_ChaChaPoly_SHA256: cipher states, symmetric
// state and the XX handshake state, free of any I/O so that it can be checked against the
// published vectors byte for byte.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "p2p/util/bytes.hpp"

#include <tl/expected.hpp>

namespace corvetail::p2p::noise {

inline constexpr std::size_t kDhLen = 32;
inline constexpr std::size_t kHashLen = 32;
inline constexpr std::size_t kTagLen = 16;
/// Largest Noise message, handshake or transport.
inline constexpr std::size_t MAX_NOISE_MESSAGE = 65535;
inline constexpr const char* kProtocolName = "Noise_XX_25519_ChaChaPoly_SHA256";

/// A failure reported by the framework itself (decryption, message size, wrong state).
struct FrameworkError {
  std::string message;
  bool operator==(const FrameworkError&) const = default;
};

template <class T>
using NoiseResult = tl::expected<T, FrameworkError>;

using Key32 = std::array<std::uint8_t, 32>;

/// An X25519 key pair whose secret is wiped when the pair is destroyed.
class DhKeypair {
 public:
  DhKeypair() = default;
  static DhKeypair generate();
  static DhKeypair from_secret(const Key32& secret);
  DhKeypair(const DhKeypair& other) = default;
  DhKeypair& operator=(const DhKeypair& other) = default;
  ~DhKeypair();

  const Key32& public_key() const { return public_; }
  /// X25519 of our secret with the peer's public key; an all-zero result is not refused.
  Key32 agree(const Key32& peer_public) const;

 private:
  Key32 secret_{};
  Key32 public_{};
};

/// One direction's ChaCha20-Poly1305 key with its 64-bit message counter.
class CipherState {
 public:
  CipherState() = default;
  explicit CipherState(const Key32& key) { initialize_key(key); }
  CipherState(const CipherState&) = default;
  CipherState& operator=(const CipherState&) = default;
  ~CipherState();

  void initialize_key(const Key32& key);
  bool has_key() const { return has_key_; }
  std::uint64_t nonce() const { return nonce_; }

  /// Appends the ciphertext (plaintext plus tag, or the plaintext alone without a key) to `out`.
  NoiseResult<void> encrypt_with_ad(ByteView ad, ByteView plaintext, Bytes& out);
  /// Appends the plaintext to `out`; on failure the counter does not advance and `out` is unchanged.
  NoiseResult<void> decrypt_with_ad(ByteView ad, ByteView ciphertext, Bytes& out);
  /// With a key: writes the ciphertext and tag (plaintext.size() + 16 bytes) at `out`.
  NoiseResult<void> encrypt_to(ByteView ad, ByteView plaintext, std::uint8_t* out);
  /// With a key: writes the plaintext (ciphertext.size() - 16 bytes) at `out`, which may be
  /// the ciphertext's own first byte; on failure the counter does not advance and what was
  /// written at `out` must not be used.
  NoiseResult<void> decrypt_to(ByteView ad, ByteView ciphertext, std::uint8_t* out);

 private:
  Key32 key_{};
  std::uint64_t nonce_ = 0;
  bool has_key_ = false;
};

/// The chaining key, handshake hash and current cipher state of a handshake.
class SymmetricState {
 public:
  explicit SymmetricState(std::string_view protocol_name);
  ~SymmetricState();

  void mix_key(ByteView input_key_material);
  void mix_hash(ByteView data);
  NoiseResult<void> encrypt_and_hash(ByteView plaintext, Bytes& out);
  NoiseResult<void> decrypt_and_hash(ByteView ciphertext, Bytes& out);
  /// The two transport cipher states: initiator-to-responder first.
  std::pair<CipherState, CipherState> split() const;
  bool has_key() const { return cipher_.has_key(); }
  const Key32& handshake_hash() const { return hash_; }

 private:
  Key32 chaining_key_{};
  Key32 hash_{};
  CipherState cipher_;
};

/// The two cipher states after the handshake, seen from one side.
class TransportState {
 public:
  TransportState(CipherState send, CipherState receive) : send_(send), receive_(receive) {}
  /// Appends one transport message (plaintext + 16-byte tag) to `out`.
  NoiseResult<void> write_message(ByteView plaintext, Bytes& out);
  /// Appends the plaintext of one transport message to `out`.
  NoiseResult<void> read_message(ByteView message, Bytes& out);
  /// As write_message, writing the message (plaintext.size() + 16 bytes) at `out`.
  NoiseResult<void> write_message_to(ByteView plaintext, std::uint8_t* out);
  /// As read_message, writing the plaintext (message.size() - 16 bytes) at `out`, which may be
  /// the message's own first byte: a frame is then decrypted where it lies.
  NoiseResult<void> read_message_to(ByteView message, std::uint8_t* out);

 private:
  CipherState send_;
  CipherState receive_;
};

enum class Role { Initiator, Responder };

/// The XX pattern: -> e; <- e, ee, s, es; -> s, se.
class HandshakeState {
 public:
  /// `fixed_ephemeral` replaces the random ephemeral key; only test vectors use it.
  HandshakeState(Role role, ByteView prologue, const DhKeypair& local_static,
                 std::optional<DhKeypair> fixed_ephemeral = std::nullopt);

  bool is_initiator() const { return role_ == Role::Initiator; }
  bool is_finished() const { return next_message_ >= 3; }
  /// Appends the next handshake message around `payload` to `out`.
  NoiseResult<void> write_message(ByteView payload, Bytes& out);
  /// Appends the payload of the next handshake message to `out`.
  NoiseResult<void> read_message(ByteView message, Bytes& out);
  const std::optional<Key32>& remote_static() const { return remote_static_; }
  const Key32& handshake_hash() const { return symmetric_.handshake_hash(); }
  /// Fails while the handshake is not finished.
  NoiseResult<TransportState> into_transport() const;

 private:
  bool our_turn() const;
  void mix_dh(const DhKeypair& local, const std::optional<Key32>& remote);
  NoiseResult<void> write_tokens(Bytes& out);
  NoiseResult<void> read_tokens(ByteView& message);

  Role role_;
  SymmetricState symmetric_;
  DhKeypair static_;
  std::optional<DhKeypair> fixed_ephemeral_;
  std::optional<DhKeypair> ephemeral_;
  std::optional<Key32> remote_ephemeral_;
  std::optional<Key32> remote_static_;
  int next_message_ = 0;
};

}  // namespace corvetail::p2p::noise
