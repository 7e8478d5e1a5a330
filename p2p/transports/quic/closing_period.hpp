#pragma once
// The closing period (RFC 9000, section 10.2.1): a connection this endpoint closed lives on as
// its CONNECTION_CLOSE packet alone, and a packet the peer still sends on it is answered with
// that packet again. A close lost on the way would otherwise leave the peer sending into
// nothing until its idle timeout: a stateless reset cannot end it when the peer addresses this
// endpoint by the id it chose as the client, an id that carries no reset token.
//
// Answers are rate-limited: the 1st, 2nd, 4th, 8th… packet heard is answered, each with a packet
// no larger than the close. A close is kept for the endpoint's idle timeout, past which the peer
// gives the connection up anyway, and at most kMaxConnectionsPerEndpoint of them are kept.
//
// Internal to the endpoint: runs under its mutex, like the rest of endpoint.cpp.
#include <cstddef>
#include <cstdint>
#include <string>

namespace corvetail::p2p::quic {

struct EndpointCore;
struct ConnectionCore;

/// Keeps `close` (the CONNECTION_CLOSE packet just sent on `connection`) under each of the
/// connection's ids, to say it again; forgets the closes whose time is over.
void keep_close(EndpointCore& endpoint, const ConnectionCore& connection, const std::uint8_t* close, std::size_t size);

/// Whether `id` names a connection this endpoint closed; its close is then sent again when the
/// rate allows.
bool answer_closed_connection(EndpointCore& endpoint, const std::string& id);

}  // namespace corvetail::p2p::quic
