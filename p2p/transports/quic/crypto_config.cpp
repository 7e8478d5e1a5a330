/*
 * Builds the GnuTLS settings that QUIC handshakes of one role share, and makes single sessions
 * from them. `create` gathers a certificate for the identity, credentials carrying it together
 * with `verify_peer`, and a parsed priority list. `new_session` joins these to the `SessionRef` of
 * one connection. During the handshake GnuTLS calls `verify_peer`, which finds that `SessionRef`
 * through the session pointer, reads the expected peer from it and leaves the reason of a refusal
 * there.
 */
#include "p2p/transports/quic/crypto_config.hpp"

#include <gnutls/gnutls.h>
#include <ngtcp2/ngtcp2_crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#if defined(__aarch64__)
#include <asm/hwcap.h>
#include <sys/auxv.h>
#endif

#include "p2p/transports/tls/certificate.hpp"
#include "p2p/transports/tls/verifier.hpp"

namespace corvetail::p2p::quic {

namespace {

// The QUIC glue reads the session pointer as an `ngtcp2_crypto_conn_ref`, while `verify_peer`
// reads the same pointer as a `SessionRef`. Moving either of these members would break the first
// reading, so it stops the build here.
static_assert(offsetof(SessionRef, get_conn) == offsetof(ngtcp2_crypto_conn_ref, get_conn));
static_assert(offsetof(SessionRef, user_data) == offsetof(ngtcp2_crypto_conn_ref, user_data));

// Every peer offers all three suites whatever it prefers, so the order never breaks a handshake.
constexpr const char* kChaCha20First = "-CIPHER-ALL:+CHACHA20-POLY1305:+AES-256-GCM:+AES-128-GCM:";
constexpr const char* kAes128GcmFirst = "-CIPHER-ALL:+AES-128-GCM:+CHACHA20-POLY1305:+AES-256-GCM:";
// NORMAL brings in defaults, which the later "-...-ALL" items empty before the "+" items refill
// them in order of preference. Each piece but the last ends in a colon, because `priorities_text`
// joins them with nothing between.
constexpr const char* kBasePriorities = "%DISABLE_TLS13_COMPAT_MODE:NORMAL:-VERS-ALL:+VERS-TLS1.3:";
constexpr const char* kOtherPriorities =
    "-GROUP-ALL:+GROUP-X25519:+GROUP-SECP256R1:+GROUP-SECP384R1:"
    "-SIGN-ALL:+SIGN-ECDSA-SECP384R1-SHA384:+SIGN-ECDSA-SECP256R1-SHA256:+SIGN-EDDSA-ED25519:"
    "+SIGN-RSA-PSS-RSAE-SHA512:+SIGN-RSA-PSS-RSAE-SHA384:+SIGN-RSA-PSS-RSAE-SHA256:"
    "+SIGN-RSA-SHA512:+SIGN-RSA-SHA384:+SIGN-RSA-SHA256";

std::string priorities_text(CipherPreference preference) {
  return std::string(kBasePriorities) +
         (preference == CipherPreference::Aes128GcmFirst ? kAes128GcmFirst : kChaCha20First) + kOtherPriorities;
}

// The only check of the peer's certificates; a refusal is kept for the failed handshake.
int verify_peer(gnutls_session_t session) {
  // The callback sits on the shared credentials, so the session pointer is its one link to the
  // connection being checked.
  auto* ref = static_cast<SessionRef*>(gnutls_session_get_ptr(session));
  unsigned int count = 0;
  // The views in `chain` borrow the session's memory and serve only during this call. With no
  // certificates the chain stays empty, and the verifier still decides.
  const gnutls_datum_t* certificates = gnutls_certificate_get_peers(session, &count);
  std::vector<ByteView> chain;
  for (unsigned int i = 0; certificates != nullptr && i < count; ++i) {
    chain.emplace_back(certificates[i].data, certificates[i].size);
  }
  auto verdict = tls::verify_presented_certificates(chain, ref ? ref->expected_peer : std::nullopt);
  if (verdict) return 0;
  if (ref) ref->refusal = verdict.error();
  // A nonzero result makes GnuTLS abort the handshake; the sentence in `refusal` outlives that,
  // since the caller owns the `SessionRef`.
  return GNUTLS_E_CERTIFICATE_ERROR;
}

// Borrows `bytes` without copying, so they must outlive the use of the result. The cast is needed
// because GnuTLS declares the pointer non-const, even for input.
gnutls_datum_t datum(const Bytes& bytes) {
  return gnutls_datum_t{const_cast<unsigned char*>(bytes.data()), static_cast<unsigned int>(bytes.size())};
}

}  // namespace

CipherPreference cipher_preference_of_this_cpu() {
#if defined(__x86_64__) || defined(__i386__)
  // GCM's speed needs carry-less multiplication as much as the AES rounds.
  const bool accelerated = __builtin_cpu_supports("aes") && __builtin_cpu_supports("pclmul");
#elif defined(__aarch64__)
  // The kernel reports the features as bits. AES without PMULL, for example, gives false here and
  // so ChaCha20 first.
  const unsigned long capabilities = getauxval(AT_HWCAP);
  const bool accelerated = (capabilities & HWCAP_AES) != 0 && (capabilities & HWCAP_PMULL) != 0;
#else
  const bool accelerated = false;
#endif
  return accelerated ? CipherPreference::Aes128GcmFirst : CipherPreference::ChaCha20First;
}

// Until the final `new`, the credentials belong to this function, so each failure after their
// allocation frees them by hand. The finished object then owns both handles.
Result<std::shared_ptr<const CryptoConfig>> CryptoConfig::create(const Keypair& identity, Side side,
                                                                 CipherPreference preference) {
  auto generated = tls::tls_generate_certificate(identity);
  if (!generated) return tl::unexpected(generated.error());
  gnutls_certificate_credentials_t credentials = nullptr;
  if (gnutls_certificate_allocate_credentials(&credentials) != 0) return fail("TLS credentials");
  gnutls_datum_t certificate = datum(generated->certificate_der);
  gnutls_datum_t key = datum(generated->private_key_pkcs8);
  int status = gnutls_certificate_set_x509_key_mem2(credentials, &certificate, &key, GNUTLS_X509_FMT_DER, nullptr, 0);
  // Wiped after GnuTLS has imported the key, yet before `status` is examined, so a failed import
  // also leaves no key in this buffer.
  gnutls_memset(generated->private_key_pkcs8.data(), 0, generated->private_key_pkcs8.size());
  // Success may be a positive index and not just zero, so only negative values count as failure.
  if (status < 0) {
    gnutls_certificate_free_credentials(credentials);
    return fail(std::string("TLS certificate: ") + gnutls_strerror(status));
  }
  gnutls_certificate_set_verify_function(credentials, verify_peer);
  // Parsed once: every handshake of this configuration shares the same settings.
  gnutls_priority_t priorities = nullptr;
  const std::string priorities_string = priorities_text(preference);
  if (status = gnutls_priority_init(&priorities, priorities_string.c_str(), nullptr); status < 0) {
    gnutls_certificate_free_credentials(credentials);
    return fail(std::string("TLS priorities: ") + gnutls_strerror(status));
  }
  return std::shared_ptr<const CryptoConfig>(new CryptoConfig(side, credentials, priorities));
}

// Sessions use the credentials without owning them, so a configuration must outlive every session
// made from it.
CryptoConfig::~CryptoConfig() {
  gnutls_priority_deinit(priorities_);
  gnutls_certificate_free_credentials(credentials_);
}

std::vector<int> CryptoConfig::accepted_signature_schemes() const {
  const unsigned int* list = nullptr;
  int count = gnutls_priority_sign_list(priorities_, &list);
  std::vector<int> schemes;
  // The list belongs to `priorities_`; copying it lets the result outlive this configuration.
  for (int i = 0; list != nullptr && i < count; ++i) schemes.push_back(static_cast<int>(list[i]));
  return schemes;
}

std::vector<int> CryptoConfig::offered_ciphers() const {
  const unsigned int* list = nullptr;
  int count = gnutls_priority_cipher_list(priorities_, &list);
  // A negative count is an error code; clamped to 0, it yields an empty vector.
  return std::vector<int>(list, list + std::max(count, 0));
}

// The caller owns the returned session and has to deinitialise it. `ref` is stored by address, so
// it must neither move nor die before the session does.
Result<gnutls_session_int*> CryptoConfig::new_session(SessionRef& ref) const {
  const bool client = side_ == Side::Client;
  gnutls_session_t session = nullptr;
  // QUIC carries no EndOfEarlyData message, hence the flag that keeps GnuTLS from using it.
  if (gnutls_init(&session, (client ? GNUTLS_CLIENT : GNUTLS_SERVER) | GNUTLS_NO_END_OF_EARLY_DATA) != 0) {
    return fail("TLS session");
  }
  // From here on each failure goes through this, so a half-configured session is not leaked.
  auto give_up = [&](const char* what) {
    gnutls_deinit(session);
    return fail(std::string("TLS session: ") + what);
  };
  if (gnutls_priority_set(session, priorities_) != 0) return give_up("priorities");
  int configured = client ? ngtcp2_crypto_gnutls_configure_client_session(session)
                          : ngtcp2_crypto_gnutls_configure_server_session(session);
  if (configured != 0) return give_up("QUIC glue");
  gnutls_session_set_ptr(session, &ref);
  if (gnutls_credentials_set(session, GNUTLS_CRD_CERTIFICATE, credentials_) != 0) return give_up("credentials");
  gnutls_datum_t alpn{reinterpret_cast<unsigned char*>(const_cast<char*>(kAlpn.data())),
                      static_cast<unsigned int>(kAlpn.size())};
  // Mandatory turns a missing common protocol into a failed handshake instead of a connection
  // without one.
  if (gnutls_alpn_set_protocols(session, &alpn, 1, GNUTLS_ALPN_MANDATORY) != 0) return give_up("ALPN");
  if (client) {
    // The name plays no part in authentication, which is by certificate.
    if (gnutls_server_name_set(session, GNUTLS_NAME_DNS, "l", 1) != 0) return give_up("server name");
  } else {
    // A TLS server gets no client certificate unless it asks, and the client's identity would then
    // stay unproven.
    gnutls_certificate_server_set_request(session, GNUTLS_CERT_REQUIRE);
  }
  return session;
}

}  // namespace corvetail::p2p::quic
