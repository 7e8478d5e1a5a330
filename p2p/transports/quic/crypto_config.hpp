#pragma once
// The TLS 1.3 side of QUIC handshakes, on GnuTLS: one shared, immutable configuration per role
// (client or server) holding the node's certificate, made fresh by `tls_generate_certificate`,
// and the peer-certificate check as the only verifier (no trust anchors).
//
// Settings of both roles: TLS 1.3 only; cipher suites ChaCha20-Poly1305, AES-256-GCM,
// AES-128-GCM in that order, except on a CPU with AES instructions, where AES-128-GCM comes
// first (several times faster there than ChaCha20, whose speed bounds a QUIC stream); groups X25519, P-256, P-384; handshake signatures accepted from the peer only
// from a fixed list (ECDSA P-384 and P-256, Ed25519, RSA-PSS, RSA PKCS#1 — the last never
// used by TLS 1.3), not the TLS library's wider defaults; the one application protocol
// "crvt3/quic/1", mandatory; the own certificate presented whatever the peer asks for; the
// server requires a client certificate.
//
// Each handshake gets its own session (`new_session`). The session's user pointer is the
// `SessionRef` of its connection: its first member is what the QUIC library's TLS glue expects,
// the rest tells the verifier whom the dialer expects and keeps the sentence of a refusal, so a
// failed handshake can say why.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "p2p/identity/keypair.hpp"
#include "p2p/identity/peer_id.hpp"
#include "p2p/util/result.hpp"

struct gnutls_session_int;
struct gnutls_certificate_credentials_st;
struct gnutls_priority_st;
struct ngtcp2_conn;

namespace corvetail::p2p::quic {

inline constexpr std::string_view kAlpn = "crvt3/quic/1";

/// Which cipher suite a configuration prefers; all three are offered either way.
enum class CipherPreference { ChaCha20First, Aes128GcmFirst };

/// AES-128-GCM first when this CPU has AES and carry-less multiply instructions.
CipherPreference cipher_preference_of_this_cpu();

/// What one handshake's verifier needs and leaves behind.
struct SessionRef {
  // Laid out as the QUIC library's connection reference: its lookup, then its user data.
  ngtcp2_conn* (*get_conn)(SessionRef* self) = nullptr;
  void* user_data = nullptr;
  std::optional<PeerId> expected_peer;
  std::optional<std::string> refusal;
};

class CryptoConfig {
 public:
  enum class Side { Client, Server };

  /// Generates the certificate; fails only when generation fails.
  static Result<std::shared_ptr<const CryptoConfig>> create(
      const Keypair& identity, Side side, CipherPreference preference = cipher_preference_of_this_cpu());
  ~CryptoConfig();
  CryptoConfig(const CryptoConfig&) = delete;
  CryptoConfig& operator=(const CryptoConfig&) = delete;

  Side side() const { return side_; }
  /// A session for one handshake, bound to `ref` (which must outlive it).
  Result<gnutls_session_int*> new_session(SessionRef& ref) const;
  /// The handshake signature schemes accepted from the peer, as the TLS library's signature
  /// algorithm numbers, in order of preference.
  std::vector<int> accepted_signature_schemes() const;
  /// The cipher suites offered, as the TLS library's cipher numbers, in order of preference.
  std::vector<int> offered_ciphers() const;

 private:
  CryptoConfig(Side side, gnutls_certificate_credentials_st* credentials, gnutls_priority_st* priorities)
      : side_(side), credentials_(credentials), priorities_(priorities) {}
  Side side_;
  gnutls_certificate_credentials_st* credentials_;
  gnutls_priority_st* priorities_;
};

}  // namespace corvetail::p2p::quic
