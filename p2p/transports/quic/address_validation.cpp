/*
 * Decides whether a client Initial may start a connection. One that brings a Retry token is judged
 * by that token alone; another draws on a per-second budget kept in the endpoint, and once that is
 * spent it may be answered with a Retry. The token itself carries what a later check needs, so
 * sending a Retry records nothing in the endpoint.
 */
#include "p2p/transports/quic/address_validation.hpp"

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <ngtcp2/ngtcp2_crypto.h>

#include <array>

#include "p2p/transports/quic/connection_core.hpp"

namespace corvetail::p2p::quic {
namespace {

// The longest Retry written: its header with the longest ids, the token, the integrity tag.
constexpr std::size_t kMaxRetrySize = 64 + NGTCP2_CRYPTO_MAX_RETRY_TOKENLEN;

const ngtcp2_sockaddr* address_of(const sockaddr_storage& from) {
  return reinterpret_cast<const ngtcp2_sockaddr*>(&from);
}

// One more connection on an unchecked address in the current second, if the budget allows it.
bool take_unvalidated_start(EndpointCore& endpoint) {
  const Instant now = endpoint.timers->now();
  // The window opens at the first call a second or more after the previous one opened, not on
  // whole clock seconds. With a limit of 32, the 33rd call inside it gets false and leaves the
  // count alone.
  if (now - endpoint.unvalidated_window_start >= std::chrono::seconds(1)) {
    endpoint.unvalidated_window_start = now;
    endpoint.unvalidated_starts = 0;
  }
  if (endpoint.unvalidated_starts >= kUnvalidatedStartsPerSecond) return false;
  ++endpoint.unvalidated_starts;
  return true;
}

void send_retry(EndpointCore& endpoint, const ngtcp2_pkt_hd& header, const sockaddr_storage& to, socklen_t to_length) {
  // The client addresses its next Initial to this id, so the same value must go into the token and
  // the packet: validate_initial checks the token against that Initial's destination id.
  ngtcp2_cid retry_scid;
  retry_scid.datalen = kConnectionIdLength;
  gnutls_rnd(GNUTLS_RND_RANDOM, retry_scid.data, retry_scid.datalen);
  std::array<std::uint8_t, NGTCP2_CRYPTO_MAX_RETRY_TOKENLEN> token{};
  const auto& secret = endpoint.retry_token_secret;
  const ngtcp2_ssize token_length =
      ngtcp2_crypto_generate_retry_token(token.data(), secret.data(), secret.size(), header.version, address_of(to),
                                         to_length, &retry_scid, &header.dcid, timestamp(*endpoint.timers));
  // On failure nothing is sent; the client's retransmitted Initial comes through validate_initial
  // anew.
  if (token_length < 0) return;
  std::array<std::uint8_t, kMaxRetrySize> packet{};
  const ngtcp2_ssize written =
      ngtcp2_crypto_write_retry(packet.data(), packet.size(), header.version, &header.scid, &retry_scid, &header.dcid,
                                token.data(), static_cast<std::size_t>(token_length));
  if (written <= 0) return;
  ::sendto(endpoint.socket.fd(), packet.data(), static_cast<std::size_t>(written), 0,
           reinterpret_cast<const sockaddr*>(&to), to_length);
}

}  // namespace

std::optional<ValidatedInitial> validate_initial(EndpointCore& endpoint, const ngtcp2_pkt_hd& header,
                                                 std::size_t datagram_size, const sockaddr_storage& from,
                                                 socklen_t from_length) {
  if (header.type != NGTCP2_PKT_INITIAL) return std::nullopt;
  // The length comes first because an empty token has no first byte to read.
  if (header.token.len > 0 && header.token.base[0] == NGTCP2_CRYPTO_TOKEN_MAGIC_RETRY) {
    ngtcp2_cid original_dcid;
    const auto& secret = endpoint.retry_token_secret;
    const auto lifetime = std::chrono::duration_cast<std::chrono::nanoseconds>(kRetryTokenLifetime).count();
    if (ngtcp2_crypto_verify_retry_token(&original_dcid, header.token.base, header.token.len, secret.data(),
                                         secret.size(), header.version, address_of(from), from_length, &header.dcid,
                                         static_cast<ngtcp2_duration>(lifetime), timestamp(*endpoint.timers)) != 0) {
      // A failed Retry token does not fall back on the budget.
      return std::nullopt;
    }
    // By now the header names the Retry's id as destination, so the client's first id has to come
    // out of the token. The token is copied as pointer and length, so the bytes it points to must
    // outlive this result.
    return ValidatedInitial{.original_dcid = original_dcid, .retry_scid = header.dcid, .token = header.token};
  }
  // Any other token (one this endpoint never gives) proves nothing: as if there were none.
  if (take_unvalidated_start(endpoint)) return ValidatedInitial{.original_dcid = header.dcid, .retry_scid = std::nullopt, .token = {}};
  if (datagram_size >= NGTCP2_MAX_UDP_PAYLOAD_SIZE) send_retry(endpoint, header, from, from_length);
  return std::nullopt;
}

}  // namespace corvetail::p2p::quic
