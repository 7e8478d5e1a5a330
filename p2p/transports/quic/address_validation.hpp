#pragma once
// Address validation by Retry (RFC 9000, section 8.1): the endpoint's answer to more new
// connections than it can afford to build on a source's word.
//
// A client Initial costs the endpoint a connection and a TLS session, and nothing proves the
// address it came from: anyone can forge Initials by the hundred thousand a second and fill the
// endpoint's table. So past kUnvalidatedStartsPerSecond connections started in one second on
// unchecked addresses, an Initial without a token is answered with a Retry whose token seals the
// address and the connection id it named, and only an Initial bringing that token back from the
// same address builds a connection. A forged source never sees its Retry: it costs one stateless
// token and one small datagram, never state. Below that rate nothing changes, and a real client
// pays one round trip more only while the endpoint is under such load.
//
// A Retry goes to an address nobody proved, so it must never carry more than what it answers:
// only Initials of the full 1200 bytes a client must send are answered, and a Retry is a tenth of
// that. A Retry token is good for kRetryTokenLifetime from the same address; a false one, or one
// from elsewhere, is dropped without an answer. The token key is random per endpoint: tokens need
// not outlive it.
//
// Internal to the endpoint: runs under its mutex, like the rest of endpoint.cpp.
#include <ngtcp2/ngtcp2.h>
#include <sys/socket.h>

#include <chrono>
#include <optional>

namespace corvetail::p2p::quic {

struct EndpointCore;

inline constexpr int kUnvalidatedStartsPerSecond = 32;
inline constexpr std::chrono::seconds kRetryTokenLifetime{10};

/// How a connection to a client may start: the connection id its first Initial named, and when
/// that Initial followed a Retry, the Retry's own id and the token that proved the address.
struct ValidatedInitial {
  ngtcp2_cid original_dcid;
  std::optional<ngtcp2_cid> retry_scid;
  ngtcp2_vec token{};
};

/// Decides on a client Initial from `from` (its header as `ngtcp2_accept` decoded it): the ids to
/// build the connection with, or none when it builds nothing (answered with a Retry, or dropped).
std::optional<ValidatedInitial> validate_initial(EndpointCore& endpoint, const ngtcp2_pkt_hd& header,
                                                 std::size_t datagram_size, const sockaddr_storage& from,
                                                 socklen_t from_length);

}  // namespace corvetail::p2p::quic
