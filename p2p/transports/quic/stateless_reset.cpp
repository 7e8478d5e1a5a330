#include "p2p/transports/quic/stateless_reset.hpp"

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <ngtcp2/ngtcp2_crypto.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "p2p/transports/quic/connection_core.hpp"

namespace corvetail::p2p::quic {
namespace {

constexpr std::size_t kTokenLength = NGTCP2_STATELESS_RESET_TOKENLEN;
// The smallest reset the library writes: a first byte and four more of random, then the token.
constexpr std::size_t kMinResetSize = NGTCP2_MIN_STATELESS_RESET_RANDLEN + kTokenLength;
// Packets up to this size are answered one byte shorter (RFC 9000, section 10.3), larger ones
// with a reset of this size: never more than needed, never as long as what it answers.
constexpr std::size_t kMaxResetSize = 43;

// The connection whose peer sent `token` as its reset token, if any.
std::shared_ptr<ConnectionCore> connection_with_reset_token(EndpointCore& endpoint, const std::uint8_t* token) {
  std::vector<ngtcp2_cid_token> ids;
  for (auto& connection : endpoint.connections) {
    if (connection->ended || connection->conn == nullptr) continue;
    ids.resize(ngtcp2_conn_get_num_active_dcid(connection->conn));
    ids.resize(ngtcp2_conn_get_active_dcid(connection->conn, ids.data()));
    for (const auto& id : ids) {
      if (id.token_present && gnutls_memcmp(id.token, token, kTokenLength) == 0) return connection;
    }
  }
  return nullptr;
}

// One more reset in the current second, if the budget allows it.
bool take_reset_budget(EndpointCore& endpoint) {
  const Instant now = endpoint.timers->now();
  if (now - endpoint.reset_window_start >= std::chrono::seconds(1)) {
    endpoint.reset_window_start = now;
    endpoint.resets_in_window = 0;
  }
  if (endpoint.resets_in_window >= kStatelessResetsPerSecond) return false;
  ++endpoint.resets_in_window;
  return true;
}

void send_reset(EndpointCore& endpoint, const std::uint8_t* data, std::size_t size, const sockaddr_storage& to,
                socklen_t to_length) {
  if (size <= kMinResetSize || size < 1 + kConnectionIdLength) return;
  if (!take_reset_budget(endpoint)) return;
  ngtcp2_cid cid;
  ngtcp2_cid_init(&cid, data + 1, kConnectionIdLength);
  std::array<std::uint8_t, kTokenLength> token{};
  const auto& secret = endpoint.settings->stateless_reset_secret;
  if (ngtcp2_crypto_generate_stateless_reset_token(token.data(), secret.data(), secret.size(), &cid) != 0) return;
  const std::size_t length = std::min(size - 1, kMaxResetSize);
  std::array<std::uint8_t, kMaxResetSize> random{};
  gnutls_rnd(GNUTLS_RND_NONCE, random.data(), length - kTokenLength);
  std::array<std::uint8_t, kMaxResetSize> packet{};
  ngtcp2_ssize written = ngtcp2_pkt_write_stateless_reset(packet.data(), length, token.data(), random.data(),
                                                          length - kTokenLength);
  if (written <= 0) return;
  ::sendto(endpoint.socket.fd(), packet.data(), static_cast<std::size_t>(written), 0,
           reinterpret_cast<const sockaddr*>(&to), to_length);
}

}  // namespace

void answer_unknown_short_packet(EndpointCore& endpoint, const std::uint8_t* data, std::size_t size,
                                 const sockaddr_storage& from, socklen_t from_length) {
  if (size >= kMinResetSize) {
    if (auto connection = connection_with_reset_token(endpoint, data + size - kTokenLength)) {
      // The peer no longer knows the connection: nothing more is sent on it.
      end_connection(endpoint, *connection, "stateless reset by peer");
      return;
    }
  }
  send_reset(endpoint, data, size, from, from_length);
}

}  // namespace corvetail::p2p::quic
