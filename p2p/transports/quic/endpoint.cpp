/*
 * Runs QUIC over one UDP socket per endpoint, with ngtcp2 as the protocol engine and GnuTLS for
 * the handshake. A spawned task repeats one driver pass: it reads datagrams and routes them by
 * connection id, handles expired timers, flushes each live connection into a shared send batch,
 * then waits for the socket or the nearest timer. Library callbacks run inside those calls, change
 * stream and connection state and wake the tasks waiting on it. The driver, the callbacks,
 * accepting, dialling and closing share one EndpointCore guarded by its mutex. A connection must
 * enter the endpoint's list before its ids are registered, and ending it removes both.
 */
#include "p2p/transports/quic/endpoint.hpp"

#include <fcntl.h>
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <netinet/in.h>
#include <ngtcp2/ngtcp2_crypto.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "p2p/core/spawn.hpp"
#include "p2p/transports/quic/address_validation.hpp"
#include "p2p/transports/quic/closing_period.hpp"
#include "p2p/transports/quic/connection_core.hpp"
#include "p2p/transports/quic/stateless_reset.hpp"
#include "p2p/transports/tcp/os_error.hpp"

namespace corvetail::p2p::quic {

namespace {

// Datagrams read per driver pass (a coalesced batch may carry it past) before the other work of
// the pass; the task runs again at once.
constexpr std::size_t kDatagramsPerPass = 256;
// Bounds how long one connection holds the pass, so the others get their turn. With 150 packets
// ready and nothing else in the way, three passes send 64, 64 and 22; the first two report more
// and the driver wakes itself again.
constexpr int kPacketsPerFlush = 64;
// The UDP socket's receive buffer asked for.
constexpr int kReceiveBufferBytes = 4 << 20;
// timestamp() adds this and instant_of() subtracts it, so the two must change together. A timer
// clock standing at 0 gives the library a time of one second.
constexpr ngtcp2_tstamp kClockOffset = NGTCP2_SECONDS;

void random_bytes(std::uint8_t* out, std::size_t size) { gnutls_rnd(GNUTLS_RND_RANDOM, out, size); }

// The size is passed explicitly because an id is raw bytes: a zero byte inside it is part of the
// key, not its end.
std::string id_key(const std::uint8_t* data, std::size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

// The library hands back the ConnectionCore pointer that start_connection() gave it, so the object
// must stay at one address as long as its conn exists.
ConnectionCore& of(void* user_data) { return *static_cast<ConnectionCore*>(user_data); }

// The map needs the owning shared_ptr while callers hold a reference, so it is looked up in the
// endpoint's list; a connection not in that list is not registered. The key is also kept on the
// connection, which lets forget() remove its map entries without searching the whole map.
void register_connection_id(EndpointCore& endpoint, ConnectionCore& connection, std::string key) {
  for (auto& kept : endpoint.connections) {
    if (kept.get() == &connection) {
      endpoint.by_connection_id[key] = kept;
      connection.connection_ids.push_back(std::move(key));
      return;
    }
  }
}

std::shared_ptr<StreamState> find_stream(ConnectionCore& connection, std::int64_t id) {
  auto found = connection.streams.find(id);
  return found == connection.streams.end() ? nullptr : found->second;
}

// ---- library callbacks (all run under the endpoint's mutex) ----------------------------------

void on_rand(std::uint8_t* dest, std::size_t size, const ngtcp2_rand_ctx*) { random_bytes(dest, size); }

// Called when the library wants another id to offer the peer. The reset token is derived from the
// id and the endpoint's secret, so it can be computed again later from the id alone. Registration
// comes last: a failed derivation leaves no entry behind.
int on_new_connection_id(ngtcp2_conn*, ngtcp2_cid* cid, std::uint8_t* token, std::size_t length, void* user_data) {
  ConnectionCore& connection = of(user_data);
  EndpointCore& endpoint = *connection.endpoint;
  random_bytes(cid->data, length);
  cid->datalen = length;
  const auto& secret = endpoint.settings->stateless_reset_secret;
  if (ngtcp2_crypto_generate_stateless_reset_token(token, secret.data(), secret.size(), cid) != 0) {
    return NGTCP2_ERR_CALLBACK_FAILURE;
  }
  register_connection_id(endpoint, connection, id_key(cid->data, cid->datalen));
  return 0;
}

int on_remove_connection_id(ngtcp2_conn*, const ngtcp2_cid* cid, void* user_data) {
  ConnectionCore& connection = of(user_data);
  std::string key = id_key(cid->data, cid->datalen);
  // Both places are cleared together. A key left on the connection would make forget() erase it
  // from the map a second time.
  connection.endpoint->by_connection_id.erase(key);
  std::erase(connection.connection_ids, key);
  return 0;
}

int on_handshake_completed(ngtcp2_conn*, void* user_data) {
  ConnectionCore& connection = of(user_data);
  connection.handshake_done = true;
  connection.handshake_waker.wake();
  return 0;
}

// The new stream goes into two containers: streams, where later callbacks find it by id, and
// inbound, where it waits to be taken. It can close and leave the first while it still waits in
// the second.
int on_stream_open(ngtcp2_conn*, std::int64_t id, void* user_data) {
  ConnectionCore& connection = of(user_data);
  // Only bidirectional streams exist: the peer may open no unidirectional one.
  auto stream = std::make_shared<StreamState>();
  stream->id = id;
  connection.streams[id] = stream;
  connection.inbound.push_back(std::move(stream));
  connection.inbound_waker.wake();
  return 0;
}

int on_recv_stream_data(ngtcp2_conn* conn, std::uint32_t flags, std::int64_t id, std::uint64_t, const std::uint8_t* data,
                        std::size_t size, void* user_data, void*) {
  auto stream = find_stream(of(user_data), id);
  if (!stream || stream->detached) {
    // Nobody reads it any more: give the window back at once.
    ngtcp2_conn_extend_max_stream_offset(conn, id, size);
    // Flow control has two levels, and discarded bytes count against both. Returning the stream's
    // credit alone would let abandoned streams use up the connection's window and stall the
    // others.
    ngtcp2_conn_extend_max_offset(conn, size);
    return 0;
  }
  // Bytes kept for a reader return no credit here, so what the peer can have buffered stays
  // bounded by the advertised windows. A FIN may come with no data: nothing is appended, but the
  // reader is still woken to see the end.
  stream->received.insert(stream->received.end(), data, data + size);
  if (flags & NGTCP2_STREAM_DATA_FLAG_FIN) stream->received_fin = true;
  stream->reader.wake();
  return 0;
}

int on_acked_stream_data(ngtcp2_conn*, std::int64_t id, std::uint64_t offset, std::uint64_t size, void* user_data,
                         void*) {
  auto stream = find_stream(of(user_data), id);
  if (!stream) return 0;
  // Chunks stay in place until acknowledged, because the library keeps pointers into them for
  // retransmission. With chunks covering 0-100 and 100-150, an acknowledgement of offset 0, size
  // 120 sets acked to 120: the first chunk goes and the second stays whole, since its end, 150,
  // lies beyond.
  stream->acked = std::max(stream->acked, offset + size);
  while (!stream->chunks.empty() &&
         stream->chunks.front().offset + stream->chunks.front().data.size() <= stream->acked) {
    stream->chunks.pop_front();
  }
  stream->writer.wake();
  return 0;
}

int on_stream_close(ngtcp2_conn* conn, std::uint32_t, std::int64_t id, std::uint64_t, void* user_data, void*) {
  ConnectionCore& connection = of(user_data);
  auto stream = find_stream(connection, id);
  if (!stream) return 0;
  // The peer's stream credit counts every stream it ever opened, not the open ones: each of its
  // streams that ends gives it one more, or it runs dry after the first few hundred exchanges.
  if (!ngtcp2_conn_is_local_stream(conn, id)) ngtcp2_conn_extend_max_streams_bidi(conn, 1);
  // A stream closed before its FIN arrived is marked as reset, so a reader cannot take the cut-off
  // data for a complete message. The state object outlives the erase below for whoever still
  // shares it.
  stream->closed = true;
  if (!stream->received_fin) stream->reset_by_peer = true;
  stream->reader.wake();
  stream->writer.wake();
  connection.streams.erase(id);
  return 0;
}

// Bytes received before the reset stay in the buffer. The stream also stays in the map until
// on_stream_close() removes it.
int on_stream_reset(ngtcp2_conn*, std::int64_t id, std::uint64_t, std::uint64_t, void* user_data, void*) {
  if (auto stream = find_stream(of(user_data), id)) {
    stream->reset_by_peer = true;
    stream->reader.wake();
  }
  return 0;
}

// The peer raised this stream's send limit. A flush that found the stream blocked set it aside for
// that flush alone, so the next one tries it again.
int on_extend_max_stream_data(ngtcp2_conn*, std::int64_t id, std::uint64_t, void* user_data, void*) {
  if (auto stream = find_stream(of(user_data), id)) stream->writer.wake();
  return 0;
}

int on_extend_max_local_streams_bidi(ngtcp2_conn*, std::uint64_t, void* user_data) {
  of(user_data).outbound_waker.wake();
  return 0;
}

// The TLS glue code gets just the session's reference and uses this to reach the ngtcp2
// connection. It reads conn at each call, so conn must be set before the session does any work.
ngtcp2_conn* session_connection(ngtcp2_crypto_conn_ref* ref) {
  return static_cast<ConnectionCore*>(ref->user_data)->conn;
}

// The two roles differ in how the first packet's keys are set up, and a client alone can receive a
// Retry. The rest is shared: the crypto entries come from ngtcp2's helper library, the others are
// the functions above. Entries not assigned stay null.
ngtcp2_callbacks make_callbacks(bool server) {
  ngtcp2_callbacks callbacks{};
  if (server) {
    callbacks.recv_client_initial = ngtcp2_crypto_recv_client_initial_cb;
  } else {
    callbacks.client_initial = ngtcp2_crypto_client_initial_cb;
    callbacks.recv_retry = ngtcp2_crypto_recv_retry_cb;
  }
  callbacks.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
  callbacks.encrypt = ngtcp2_crypto_encrypt_cb;
  callbacks.decrypt = ngtcp2_crypto_decrypt_cb;
  callbacks.hp_mask = ngtcp2_crypto_hp_mask_cb;
  callbacks.update_key = ngtcp2_crypto_update_key_cb;
  callbacks.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
  callbacks.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
  callbacks.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
  callbacks.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
  callbacks.rand = on_rand;
  callbacks.get_new_connection_id = on_new_connection_id;
  callbacks.remove_connection_id = on_remove_connection_id;
  callbacks.handshake_completed = on_handshake_completed;
  callbacks.stream_open = on_stream_open;
  callbacks.recv_stream_data = on_recv_stream_data;
  callbacks.acked_stream_data_offset = on_acked_stream_data;
  callbacks.stream_close = on_stream_close;
  callbacks.stream_reset = on_stream_reset;
  callbacks.extend_max_stream_data = on_extend_max_stream_data;
  callbacks.extend_max_local_streams_bidi = on_extend_max_local_streams_bidi;
  return callbacks;
}

// The limits announced to the peer. Both bidirectional stream windows get the same size, so it
// does not matter which side opened a stream, and zero unidirectional streams is what
// on_stream_open() relies on.
ngtcp2_transport_params transport_params(const QuicSettings& settings) {
  ngtcp2_transport_params params;
  ngtcp2_transport_params_default(&params);
  params.initial_max_stream_data_bidi_local = settings.max_stream_data;
  params.initial_max_stream_data_bidi_remote = settings.max_stream_data;
  params.initial_max_stream_data_uni = 0;
  params.initial_max_data = settings.max_connection_data;
  params.initial_max_streams_bidi = settings.max_concurrent_streams;
  params.initial_max_streams_uni = 0;
  // The library counts in nanoseconds: a setting of 30000 ms becomes 30,000,000,000.
  params.max_idle_timeout = settings.max_idle_timeout_ms * NGTCP2_MILLISECONDS;
  return params;
}

ngtcp2_settings library_settings(const EndpointCore& endpoint) {
  ngtcp2_settings settings;
  ngtcp2_settings_default(&settings);
  // Must come from the same clock as the time given to every later call, or expiry times would be
  // measured against a different origin.
  settings.initial_ts = timestamp(*endpoint.timers);
  // These caps equal the initial windows in transport_params(), so the library's automatic tuning
  // cannot grow a window past its configured size.
  settings.max_window = endpoint.settings->max_connection_data;
  settings.max_stream_window = endpoint.settings->max_stream_data;
  settings.handshake_timeout = UINT64_MAX;  // the Connecting's own timer decides
  if (const auto& mtu = endpoint.settings->mtu_discovery) {
    settings.max_tx_udp_payload_size = mtu->upper_bound;
  } else {
    settings.no_pmtud = 1;
  }
  return settings;
}

// The result points into the endpoint and the connection rather than copying the addresses, so it
// is valid only while both exist.
ngtcp2_path path_of(EndpointCore& endpoint, ConnectionCore& connection) {
  return ngtcp2_path{{reinterpret_cast<ngtcp2_sockaddr*>(&endpoint.local), endpoint.local_length},
                     {reinterpret_cast<ngtcp2_sockaddr*>(&connection.remote), connection.remote_length},
                     nullptr};
}

// Creates the library's connection and its TLS session on `connection` (already registered);
// a server's connection starts from what its client's Initial proved.
std::optional<std::string> start_connection(EndpointCore& endpoint, ConnectionCore& connection, const ngtcp2_cid& dcid,
                                            const ngtcp2_cid& scid, const ValidatedInitial* initial) {
  const QuicSettings& settings = *endpoint.settings;
  const CryptoConfig* crypto = connection.server ? settings.server.get() : settings.client.get();
  // An endpoint may be configured for one role alone; the missing configuration is reported as
  // text before anything is created.
  if (crypto == nullptr) return "endpoint cannot " + std::string(connection.server ? "accept" : "dial");
  ngtcp2_callbacks callbacks = make_callbacks(connection.server);
  ngtcp2_settings library = library_settings(endpoint);
  ngtcp2_transport_params params = transport_params(settings);
  ngtcp2_path path = path_of(endpoint, connection);
  int created;
  if (connection.server) {
    // A server must echo the ids of the client's first exchange, which the client compares with
    // what it saw. After a Retry the client's current destination id is the one the Retry chose,
    // so the first one has to come from the validated Initial, and the Retry's own id is sent as
    // well. For a server `initial` must therefore not be null.
    params.original_dcid = initial->original_dcid;
    if (initial->retry_scid) {
      params.retry_scid = *initial->retry_scid;
      params.retry_scid_present = 1;
      library.token = initial->token;
    }
    params.disable_active_migration = 1;
    // This token belongs to scid, the first id given to the client. Ids issued later get theirs in
    // on_new_connection_id().
    params.stateless_reset_token_present = 1;
    ngtcp2_crypto_generate_stateless_reset_token(params.stateless_reset_token, settings.stateless_reset_secret.data(),
                                                 settings.stateless_reset_secret.size(), &scid);
    created = ngtcp2_conn_server_new(&connection.conn, &dcid, &scid, &path, NGTCP2_PROTO_VER_V1, &callbacks,
                                     &library, &params, nullptr, &connection);
  } else {
    created = ngtcp2_conn_client_new(&connection.conn, &dcid, &scid, &path, NGTCP2_PROTO_VER_V1, &callbacks,
                                     &library, &params, nullptr, &connection);
  }
  // On this and later failures the caller must call forget(). Whatever was already created is
  // released by ConnectionCore's destructor.
  if (created != 0) return std::string("QUIC connection: ") + ngtcp2_strerror(created);
  connection.session_ref.get_conn = reinterpret_cast<ngtcp2_conn* (*)(SessionRef*)>(&session_connection);
  connection.session_ref.user_data = &connection;
  auto session = crypto->new_session(connection.session_ref);
  if (!session) return session.error().message;
  // Stored on the connection at once, which makes the destructor responsible for freeing it.
  connection.session = *session;
  ngtcp2_conn_set_tls_native_handle(connection.conn, connection.session);
  ngtcp2_conn_set_keep_alive_timeout(
      connection.conn,
      static_cast<ngtcp2_duration>(std::chrono::duration_cast<std::chrono::nanoseconds>(settings.keep_alive_interval).count()));
  return std::nullopt;
}

// Puts the connection into the endpoint's list, which keeps it alive from here on. It has no ids
// yet, so no datagram can reach it until register_connection_id() runs.
std::shared_ptr<ConnectionCore> new_connection(EndpointCore& endpoint, bool server, const sockaddr_storage& remote,
                                               socklen_t remote_length) {
  auto connection = std::make_shared<ConnectionCore>();
  connection->endpoint = &endpoint;
  connection->server = server;
  connection->remote = remote;
  connection->remote_length = remote_length;
  connection->remote_address = from_sockaddr(remote).value_or(SocketAddr{});
  endpoint.connections.push_back(connection);
  return connection;
}

// Drops the endpoint's references in the id map and the list, which may be the last ones. A caller
// that still needs the connection afterwards must hold its own shared_ptr. The accept queue is not
// touched.
void forget(EndpointCore& endpoint, ConnectionCore& connection) {
  for (auto& key : connection.connection_ids) endpoint.by_connection_id.erase(key);
  connection.connection_ids.clear();
  std::erase_if(endpoint.connections, [&](auto& kept) { return kept.get() == &connection; });
}

// Application code 7 with the reason "bye" gives "closed by peer: application error 7 (bye)";
// without a reason the brackets are left out. The reason is copied by length, as it is bytes from
// the wire and not a terminated string.
std::string peer_close_reason(ngtcp2_conn* conn) {
  ngtcp2_connection_close_error error;
  ngtcp2_conn_get_connection_close_error(conn, &error);
  std::string reason(reinterpret_cast<const char*>(error.reason), error.reasonlen);
  std::string text = error.type == NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_APPLICATION
                         ? "closed by peer: application error " + std::to_string(error.error_code)
                         : "closed by peer: transport error " + std::to_string(error.error_code);
  return reason.empty() ? text : text + " (" + reason + ")";
}

// Sends one datagram at once, bypassing the batch. Closing uses it because the connection is
// forgotten right after, so no later flush would send for it.
ssize_t send_datagram(EndpointCore& endpoint, const ConnectionCore& connection, const std::uint8_t* data,
                      std::size_t size) {
  return ::sendto(endpoint.socket.fd(), data, size, 0, reinterpret_cast<const sockaddr*>(&connection.remote),
                  connection.remote_length);
}

// A failed read or timer of the library: the connection is over, with a close when one is due.
void fail_connection(EndpointCore& endpoint, ConnectionCore& connection, int error) {
  // The peer has closed already and must not be answered with a close of our own, so the state
  // ends with the reason it gave.
  if (error == NGTCP2_ERR_DRAINING) {
    end_connection(endpoint, connection, peer_close_reason(connection.conn));
    return;
  }
  // An idle timeout is silent in QUIC: each side drops its state without sending anything.
  if (error == NGTCP2_ERR_IDLE_CLOSE) {
    end_connection(endpoint, connection, "idle timeout");
    return;
  }
  if (error == NGTCP2_ERR_DROP_CONN || error == NGTCP2_ERR_CLOSING) {
    end_connection(endpoint, connection, std::string("connection dropped: ") + ngtcp2_strerror(error));
    return;
  }
  // If the TLS side recorded why it refused the peer, that text is reported, since the library's
  // own error would just say that the crypto failed.
  std::string reason = connection.session_ref.refusal.value_or(std::string("QUIC error: ") + ngtcp2_strerror(error));
  ngtcp2_connection_close_error ccerr;
  // A TLS failure travels as its alert, so the peer learns the handshake's actual complaint; other
  // errors are mapped to a transport error code.
  if (error == NGTCP2_ERR_CRYPTO) {
    ngtcp2_connection_close_error_set_transport_error_tls_alert(&ccerr, ngtcp2_conn_get_tls_alert(connection.conn),
                                                                nullptr, 0);
  } else {
    ngtcp2_connection_close_error_set_transport_error_liberr(&ccerr, error, nullptr, 0);
  }
  close_connection(endpoint, connection, ccerr, std::move(reason));
}

// ---- sending ---------------------------------------------------------------------------------

struct StreamWrite {
  // Keeps the stream alive while `data` points into its chunks.
  std::shared_ptr<StreamState> stream;
  ngtcp2_vec data[8];
  std::size_t count = 0;
  // MORE lets the library leave a packet open after this stream's data, so that several small
  // streams can share one packet.
  std::uint32_t flags = NGTCP2_WRITE_STREAM_FLAG_MORE;
};

// The next stream with something to send that is not blocked in this flush.
std::optional<StreamWrite> next_stream_write(ConnectionCore& connection, const std::vector<std::int64_t>& blocked) {
  // Takes the first eligible stream in the map's order. `blocked` lists those the library turned
  // down in this flush; without it the same stream would be chosen again and again.
  for (auto& [id, stream] : connection.streams) {
    if (!stream->has_data_to_send() || stream->stopped_by_peer) continue;
    if (std::find(blocked.begin(), blocked.end(), id) != blocked.end()) continue;
    StreamWrite write{stream, {}, 0, NGTCP2_WRITE_STREAM_FLAG_MORE};
    for (auto& chunk : stream->chunks) {
      const std::uint64_t end = chunk.offset + chunk.data.size();
      if (end <= stream->sent) continue;
      if (write.count == std::size(write.data)) break;
      // Nonzero for a chunk that was partly sent. With sent at 130 and chunks covering 0-100,
      // 100-150 and 150-200, the first is passed over, the second gives its last 20 bytes (skip
      // 30) and the third all 50.
      const std::size_t skip = static_cast<std::size_t>(stream->sent > chunk.offset ? stream->sent - chunk.offset : 0);
      write.data[write.count++] = ngtcp2_vec{chunk.data.data() + skip, chunk.data.size() - skip};
    }
    // FIN may go along only if the list reaches the end of the queued data, or the stream would
    // end before its remaining chunks. Fewer than eight entries proves that; with exactly eight,
    // the end of the last entry is compared with the end of the last chunk. An empty list also
    // passes, which allows a FIN without data.
    const bool all_listed = write.count < std::size(write.data) || write.data[write.count - 1].base +
                                                                               write.data[write.count - 1].len ==
                                                                           stream->chunks.back().data.data() +
                                                                               stream->chunks.back().data.size();
    if (stream->fin_requested && all_listed) write.flags |= NGTCP2_WRITE_STREAM_FLAG_FIN;
    return write;
  }
  return std::nullopt;
}

// Counts what the library took, which may be less than was offered; a negative value means no
// stream data went in. With 1000 bytes written and 600 taken, sent becomes 600 and the FIN stays
// pending, to be offered again with the other 400.
void advance_sent(StreamWrite& write, ngtcp2_ssize consumed) {
  if (consumed < 0) return;
  write.stream->sent += static_cast<std::uint64_t>(consumed);
  if ((write.flags & NGTCP2_WRITE_STREAM_FLAG_FIN) && write.stream->sent == write.stream->written) {
    write.stream->fin_sent = true;
  }
}

// What one flush left behind.
struct Flushed {
  bool socket_full = false;  // packets wait in the batch for the socket's room
  bool more = false;         // it stopped at kPacketsPerFlush, with more it may send
};

// Writes what the connection has to send into the endpoint's batch and sends it. Packets the
// socket could not take wait in the batch, and nothing new is written before they left.
Flushed flush_connection(EndpointCore& endpoint, ConnectionCore& connection) {
  if (connection.ended) return {};
  const int fd = endpoint.socket.fd();
  if (!endpoint.outgoing.empty() && !endpoint.outgoing.send(fd)) return {.socket_full = true};
  const ngtcp2_tstamp now = timestamp(*endpoint.timers);
  // Room for the largest datagram the library may write: its path MTU probes exceed what the
  // path is known to carry so far, and the library keeps ordinary packets within the path.
  const std::size_t limit =
      std::min(ngtcp2_conn_get_max_tx_udp_payload_size(connection.conn), SendBatch::kCapacity);
  // Lives for one flush: a stream blocked now may have credit by the next.
  std::vector<std::int64_t> blocked;
  bool room = true;
  int packets = 0;
  while (packets < kPacketsPerFlush) {
    // A packet the library could not finish (it asked for more stream data) stays at this
    // same place: the slot moves only once a packet is committed.
    std::uint8_t* slot = endpoint.outgoing.slot(limit, connection.remote, connection.remote_length);
    // Without a slot the batch must be emptied first. If the socket takes it, the loop asks again;
    // if not, the flush stops and the driver waits until the socket is writable.
    if (slot == nullptr) {
      if (!endpoint.outgoing.send(fd)) {
        room = false;
        break;
      }
      continue;
    }
    auto write = next_stream_write(connection, blocked);
    ngtcp2_path_storage path;
    ngtcp2_path_storage_zero(&path);
    ngtcp2_pkt_info info{};
    ngtcp2_ssize consumed = -1;
    // Called even with no stream to write (id -1): the library then writes acknowledgements,
    // handshake data or probes, and finishes a packet left open by MORE. Two streams of 200 and
    // 300 bytes may thus take three calls: two return WRITE_MORE, the third returns the finished
    // packet's size.
    ngtcp2_ssize written = ngtcp2_conn_writev_stream(
        connection.conn, &path.path, &info, slot, limit, &consumed,
        write ? write->flags : NGTCP2_WRITE_STREAM_FLAG_NONE, write ? write->stream->id : -1,
        write ? write->data : nullptr, write ? write->count : 0, now);
    if (written < 0) {
      // These concern one stream and not the connection: it has no flow-control credit, or its
      // sending side is gone. The others may still send.
      if (written == NGTCP2_ERR_STREAM_DATA_BLOCKED || written == NGTCP2_ERR_STREAM_SHUT_WR ||
          written == NGTCP2_ERR_STREAM_NOT_FOUND) {
              blocked.push_back(write->stream->id);
        continue;
      }
      // The stream's bytes are already in the open packet although no packet is finished, so they
      // must be counted now or they would be offered twice.
      if (written == NGTCP2_ERR_WRITE_MORE) {
        advance_sent(*write, consumed);
        continue;
      }
      fail_connection(endpoint, connection, static_cast<int>(written));
      return {};
    }
    if (write) advance_sent(*write, consumed);
    // Nothing left to send, or congestion control or pacing allows no more for now. The next
    // acknowledgement or timer brings the driver back.
    if (written == 0) break;
    ++packets;
    endpoint.outgoing.commit(static_cast<std::size_t>(written));
  }
  if (room) room = endpoint.outgoing.send(fd);
  // Called once after the whole burst: the library paces from it and works out when the next
  // packets may leave.
  ngtcp2_conn_update_pkt_tx_time(connection.conn, now);
  // A full socket takes precedence over `more`, since running again at once would gain nothing
  // before there is room.
  return {.socket_full = !room, .more = room && packets == kPacketsPerFlush};
}

// ---- receiving -------------------------------------------------------------------------------

void read_packet(EndpointCore& endpoint, ConnectionCore& connection, const std::uint8_t* data, std::size_t size,
                 const sockaddr_storage& from, socklen_t from_length) {
  if (connection.ended) return;
  // Carries the address this datagram really came from, so the library can tell when a packet
  // arrives from somewhere other than the known peer. The const_cast is there because the
  // library's address type has a non-const pointer.
  ngtcp2_path path{{reinterpret_cast<ngtcp2_sockaddr*>(&endpoint.local), endpoint.local_length},
                   {reinterpret_cast<ngtcp2_sockaddr*>(const_cast<sockaddr_storage*>(&from)), from_length},
                   nullptr};
  ngtcp2_pkt_info info{};
  int read = ngtcp2_conn_read_pkt(connection.conn, &path, &info, data, size, timestamp(*endpoint.timers));
  if (read != 0) fail_connection(endpoint, connection, read);
}

// Turns a client's first packet into a connection. It is queued for poll_accept() before its
// handshake completes, so whoever accepts it still has to wait for that.
void accept_packet(EndpointCore& endpoint, const std::uint8_t* data, std::size_t size, const sockaddr_storage& from,
                   socklen_t from_length) {
  ngtcp2_pkt_hd header;
  if (ngtcp2_accept(&header, data, size) != 0) return;
  // Bounded: beyond these limits a new attempt is dropped and the client retries or gives up.
  if (endpoint.connections.size() >= kMaxConnectionsPerEndpoint ||
      endpoint.accept_queue.size() >= kMaxPendingAccepts) {
    return;
  }
  auto initial = validate_initial(endpoint, header, size, from, from_length);
  // Empty when this packet may not start a connection; nothing has been allocated for the client
  // up to here.
  if (!initial) return;
  auto connection = new_connection(endpoint, true, from, from_length);
  ngtcp2_cid scid;
  scid.datalen = kConnectionIdLength;
  random_bytes(scid.data, scid.datalen);
  // The client's source id becomes the destination of our packets, while scid is the fresh id
  // under which the client will reach us.
  if (auto failed = start_connection(endpoint, *connection, header.scid, scid, &*initial)) {
    forget(endpoint, *connection);
    return;
  }
  register_connection_id(endpoint, *connection, id_key(scid.data, scid.datalen));
  // The id the client sends to until it learns ours: its own choice, or the Retry's.
  register_connection_id(endpoint, *connection, id_key(header.dcid.data, header.dcid.datalen));
  endpoint.accept_queue.push_back(connection);
  endpoint.accept_waker.wake();
  // Comes last because the read can end the connection. forget() then finds both ids to remove,
  // and the queue still holds the connection, so the accepting side gets to see its end.
  read_packet(endpoint, *connection, data, size, from, from_length);
}

// Tries the cases in a fixed order: a live connection, a recently closed one, an unknown short
// header, then a new attempt. A closed connection's late packets must be recognised before the
// last two cases, which treat the id as unknown.
void route_datagram(EndpointCore& endpoint, const std::uint8_t* data, std::size_t size, const sockaddr_storage& from,
                    socklen_t from_length) {
  ngtcp2_version_cid ids;
  // A short header does not carry the length of its id, so the length used for ids issued here has
  // to be supplied. A datagram that cannot be decoded is dropped without an answer.
  if (ngtcp2_pkt_decode_version_cid(&ids, data, size, kConnectionIdLength) != 0) return;
  const auto key = id_key(ids.dcid, ids.dcidlen);
  auto found = endpoint.by_connection_id.find(key);
  if (found != endpoint.by_connection_id.end()) {
    auto connection = found->second;  // the read may end it and drop the map's reference
    read_packet(endpoint, *connection, data, size, from, from_length);
  } else if (answer_closed_connection(endpoint, key)) {
    // A connection closed here: its close was said again.
  } else if ((data[0] & 0x80) == 0) {
    // A short header of no connection here: a reset, or a packet of a forgotten connection.
    answer_unknown_short_packet(endpoint, data, size, from, from_length);
  } else if (endpoint.accepts && !endpoint.closed) {
    // Reached by long headers alone, the form a first packet has. An endpoint that just dials, or
    // is closed, ignores them.
    accept_packet(endpoint, data, size, from, from_length);
  }
}

// Reads what the socket holds; true when it ran dry (false: more may be waiting).
bool receive_datagrams(EndpointCore& endpoint) {
  for (std::size_t routed = 0; routed < kDatagramsPerPass;) {
    // None: EAGAIN, or an ICMP error of an earlier send: nothing to route.
    if (!endpoint.incoming.receive(endpoint.socket.fd())) return true;
    for (const auto& datagram : endpoint.incoming.datagrams()) {
      route_datagram(endpoint, datagram.data, datagram.size, *datagram.from, datagram.from_length);
      ++routed;
    }
  }
  // The socket may in fact be empty by now; the cost is one extra pass that finds nothing.
  return false;
}

// The inverse of timestamp(): a library time of 3.5 s becomes the timer clock's 2.5 s.
Instant instant_of(ngtcp2_tstamp stamp) {
  return Instant(std::chrono::duration_cast<Duration>(std::chrono::nanoseconds(stamp - kClockOffset)));
}

// One pass of the driver: receive, expire, send, then wait for the socket or the next timer.
Poll<void> drive(EndpointCore& endpoint, Context& cx) {
  // Registered before any work, so a wake raised during the pass, such as the one in
  // end_connection(), leads to another pass.
  endpoint.driver.register_waker(cx);
  bool drained = receive_datagrams(endpoint);
  // Taken after receiving, so the timers are judged with the acknowledgements just read already
  // counted.
  const ngtcp2_tstamp now = timestamp(*endpoint.timers);
  auto connections = endpoint.connections;  // ending a connection edits the list
  bool socket_full = false;
  bool more = false;
  for (auto& connection : connections) {
    if (connection->ended) continue;
    // Expiry is handled before the flush because it may make packets due, such as a retransmission
    // or a probe, which the flush then sends in the same pass.
    if (ngtcp2_conn_get_expiry(connection->conn) <= now) {
      int expired = ngtcp2_conn_handle_expiry(connection->conn, now);
      if (expired != 0) {
        fail_connection(endpoint, *connection, expired);
        continue;
      }
    }
    const Flushed flushed = flush_connection(endpoint, *connection);
    socket_full = socket_full || flushed.socket_full;
    more = more || flushed.more;
  }
  // Computed after all flushes, since sending moves a connection's next expiry.
  ngtcp2_tstamp next = UINT64_MAX;
  for (auto& connection : endpoint.connections) {
    if (!connection->ended) next = std::min(next, ngtcp2_conn_get_expiry(connection->conn));
  }
  if (!drained || more) {
    // The next pass comes at once, behind the tasks already queued. A connection that stopped
    // at the flush's packet bound must not wait for an acknowledgement to send what its
    // congestion window still allows: its flight would stay at that bound per round trip.
    cx.waker().wake();
  } else if (endpoint.socket.await_readable(cx)) {
    cx.waker().wake();  // a fresh wait: what arrived before it needs one more read
  }
  // Asked for only when packets are waiting: a UDP socket is writable nearly all the time, so a
  // permanent wait would wake the driver for nothing.
  if (socket_full) endpoint.socket.await_writable(cx);
  if (next != UINT64_MAX) {
    // If the deadline has already passed, the timer is ready at once and the task must wake
    // itself, as no later event would.
    sleep_until_deadline(endpoint.timer, *endpoint.timers, instant_of(next));
    if (endpoint.timer->poll(cx).is_ready()) cx.waker().wake();
  } else {
    endpoint.timer.reset();
  }
  // A pass never finishes the task. It ends in open_endpoint()'s closure, once the endpoint is
  // gone.
  return pending;
}

IoResult<UniqueFd> bound_udp_socket(const SocketAddr& address, sockaddr_storage& local, socklen_t& local_length) {
  sockaddr_storage storage{};
  socklen_t length = to_sockaddr(address, storage);
  UniqueFd fd(::socket(storage.ss_family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd) return tl::unexpected(last_os_error());
  // Keeps the socket to one address family, whatever the system's default is. connect() relies on
  // this when it refuses a remote of the other family.
  if (storage.ss_family == AF_INET6) {
    int only = 1;
    if (::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof(only)) != 0) return tl::unexpected(last_os_error());
  }
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&storage), length) != 0) return tl::unexpected(last_os_error());
  // Best effort (the kernel caps it at its own maximum): with the default buffer a fast
  // stream's flight overflows the socket while the driver decrypts the packets before it, and
  // every such drop reads as congestion to the sender.
  const int receive_buffer = kReceiveBufferBytes;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof(receive_buffer));
  // Reads back the address really bound: asking for port 0 makes the kernel pick one, which is
  // known only from here.
  local_length = sizeof(local);
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&local), &local_length) != 0) {
    return tl::unexpected(last_os_error());
  }
  return fd;
}

}  // namespace

// The single source of time for the library. A timer clock at 2.5 s gives 3,500,000,000.
ngtcp2_tstamp timestamp(const TimerSource& timers) {
  auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(timers.now().time_since_epoch()).count();
  return static_cast<ngtcp2_tstamp>(since) + kClockOffset;
}

// Needed after a change made outside the driver, which otherwise wakes just for the socket or its
// timer.
void wake_driver(EndpointCore& endpoint) { endpoint.driver.wake(); }

// The one place where a connection becomes ended; the first reason wins and later calls do
// nothing. `ended` is set before the wakes so that each woken task finds it. The caller must hold
// a reference, as the endpoint's own are dropped here.
void end_connection(EndpointCore& endpoint, ConnectionCore& connection, std::string reason) {
  if (connection.ended) return;
  connection.ended = std::move(reason);
  connection.handshake_waker.wake();
  connection.inbound_waker.wake();
  connection.outbound_waker.wake();
  for (auto& [id, stream] : connection.streams) {
    stream->reader.wake();
    stream->writer.wake();
  }
  // Streams not yet taken may have closed and left the map above, so they are woken separately.
  for (auto& stream : connection.inbound) stream->reader.wake();
  forget(endpoint, connection);
  wake_driver(endpoint);
}

// Ends the connection and tells the peer, when that is still allowed. No second close is written
// in the closing period, and none at all in the draining period, where QUIC forbids sending.
void close_connection(EndpointCore& endpoint, ConnectionCore& connection, const ngtcp2_connection_close_error& ccerr,
                      std::string reason) {
  if (connection.ended) return;
  if (connection.conn != nullptr && !ngtcp2_conn_is_in_closing_period(connection.conn) &&
      !ngtcp2_conn_is_in_draining_period(connection.conn)) {
    ngtcp2_path_storage path;
    ngtcp2_path_storage_zero(&path);
    ngtcp2_pkt_info info{};
    ngtcp2_ssize written =
        ngtcp2_conn_write_connection_close(connection.conn, &path.path, &info, endpoint.packet_buffer.data(),
                                           endpoint.packet_buffer.size(), &ccerr, timestamp(*endpoint.timers));
    if (written > 0) {
      send_datagram(endpoint, connection, endpoint.packet_buffer.data(), static_cast<std::size_t>(written));
      // The close is kept so that it can be repeated if the peer's packets go on arriving. This
      // happens while the connection still has its ids, which end_connection() clears.
      keep_close(endpoint, connection, endpoint.packet_buffer.data(), static_cast<std::size_t>(written));
    }
  }
  end_connection(endpoint, connection, std::move(reason));
}

// Either pointer can be null if start_connection() failed early. The library's connection goes
// first because it holds the TLS session's handle.
ConnectionCore::~ConnectionCore() {
  if (conn != nullptr) ngtcp2_conn_del(conn);
  if (session != nullptr) gnutls_deinit(session);
}

// The driver task holds just a weak reference; this wake makes it run once more, find the endpoint
// gone and finish.
EndpointCore::~EndpointCore() { driver.wake(); }

IoResult<EndpointHandle> open_endpoint(asio::io_context& io, std::shared_ptr<TimerSource> timers,
                                       std::shared_ptr<const QuicSettings> settings, const SocketAddr& address,
                                       bool accepts) {
  sockaddr_storage local{};
  socklen_t local_length = 0;
  auto fd = bound_udp_socket(address, local, local_length);
  if (!fd) return tl::unexpected(fd.error());
  auto readiness = FdReadiness::register_fd(io, std::move(*fd));
  if (!readiness) return tl::unexpected(readiness.error());
  auto endpoint = std::make_shared<EndpointCore>(io, std::move(*readiness));
  endpoint->local = local;
  endpoint->local_length = local_length;
  // Falls back to the requested address if the bound one cannot be converted.
  endpoint->local_address = from_sockaddr(local).value_or(address);
  endpoint->timers = std::move(timers);
  endpoint->settings = std::move(settings);
  endpoint->accepts = accepts;
  gnutls_rnd(GNUTLS_RND_KEY, endpoint->retry_token_secret.data(), endpoint->retry_token_secret.size());
  endpoint->incoming.enable_coalescing(endpoint->socket.fd());
  // The weak reference keeps the task from holding its own endpoint open. Within a pass the strong
  // one is declared before the lock, so the mutex is released before a reference that may be the
  // last.
  spawn_fn(io, [weak = std::weak_ptr<EndpointCore>(endpoint)](Context& cx) -> Poll<void> {
    auto endpoint = weak.lock();
    if (!endpoint) return ready;
    std::lock_guard lock(endpoint->mutex);
    return drive(*endpoint, cx);
  });
  return endpoint;
}

SocketAddr endpoint_local_address(const EndpointHandle& endpoint) { return endpoint->local_address; }

// The duplicate belongs to the caller, who must close it. It refers to the same socket, so
// anything read through it is lost to the driver.
IoResult<int> endpoint_socket_dup(const EndpointHandle& endpoint) {
  int fd = ::fcntl(endpoint->socket.fd(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return tl::unexpected(last_os_error());
  return fd;
}

// `closed` is set first, so no new connection can start afterwards. The list is copied because
// closing a connection edits it.
void close_endpoint(const EndpointHandle& endpoint) {
  std::lock_guard lock(endpoint->mutex);
  endpoint->closed = true;
  auto connections = endpoint->connections;
  for (auto& connection : connections) {
    ngtcp2_connection_close_error ccerr;
    ngtcp2_connection_close_error_set_application_error(&ccerr, 0, nullptr, 0);
    close_connection(*endpoint, *connection, ccerr, "endpoint closed");
  }
  // Wakes a waiting acceptor, which then receives the empty result from poll_accept().
  endpoint->accept_waker.wake();
}

ConnectionHandle::ConnectionHandle(EndpointHandle endpoint, std::shared_ptr<ConnectionCore> core)
    : endpoint_(std::move(endpoint)), core_(std::move(core)) {}

// The connection held so far is closed before the other is taken over. Without the self-check,
// assigning a handle to itself would close its own connection.
ConnectionHandle& ConnectionHandle::operator=(ConnectionHandle&& other) noexcept {
  if (this != &other) {
    release();
    endpoint_ = std::move(other.endpoint_);
    core_ = std::move(other.core_);
  }
  return *this;
}

ConnectionHandle::~ConnectionHandle() { release(); }

SocketAddr ConnectionHandle::remote_address() const { return core_->remote_address; }

// Dropping a handle closes its connection with application code 0. A moved-from or released handle
// has no core and does nothing; if the connection had already ended, no packet is sent.
void ConnectionHandle::release() {
  if (!core_) return;
  {
    std::lock_guard lock(endpoint_->mutex);
    ngtcp2_connection_close_error ccerr;
    ngtcp2_connection_close_error_set_application_error(&ccerr, 0, nullptr, 0);
    core_->closed_here = true;
    close_connection(*endpoint_, *core_, ccerr, "");
    std::erase_if(endpoint_->accept_queue, [&](auto& queued) { return queued == core_; });
  }
  // Done outside the locked scope: this may drop the last reference to the endpoint, and its mutex
  // must not be destroyed while held.
  core_.reset();
  endpoint_.reset();
}

// Starts a dial and returns before any packet is sent; the driver sends the first one on its next
// pass. Success here says nothing about the peer, whose answer shows in the connection's handshake
// state.
tl::expected<ConnectionHandle, std::string> connect(const EndpointHandle& endpoint, const SocketAddr& remote,
                                                    std::optional<PeerId> expected_peer) {
  std::lock_guard lock(endpoint->mutex);
  if (endpoint->closed) return tl::unexpected(std::string("endpoint stopping"));
  if (endpoint->connections.size() >= kMaxConnectionsPerEndpoint) return tl::unexpected(std::string("too many connections"));
  sockaddr_storage storage{};
  socklen_t length = to_sockaddr(remote, storage);
  if (storage.ss_family != endpoint->local.ss_family) return tl::unexpected(std::string("invalid remote address"));
  auto connection = new_connection(*endpoint, false, storage, length);
  // Set before start_connection(), which creates the TLS session from this reference.
  connection->session_ref.expected_peer = std::move(expected_peer);
  // A client invents both ids: dcid is a random placeholder until the server names its own, and
  // scid is where the server's packets will arrive. That is why scid alone gets registered here.
  ngtcp2_cid dcid, scid;
  dcid.datalen = scid.datalen = kConnectionIdLength;
  random_bytes(dcid.data, dcid.datalen);
  random_bytes(scid.data, scid.datalen);
  if (auto failed = start_connection(*endpoint, *connection, dcid, scid, nullptr)) {
    forget(*endpoint, *connection);
    return tl::unexpected(*failed);
  }
  register_connection_id(*endpoint, *connection, id_key(scid.data, scid.datalen));
  wake_driver(*endpoint);
  return ConnectionHandle(endpoint, std::move(connection));
}

// Queued connections are handed out before `closed` is looked at, so those that arrived before
// closing still reach the caller, already ended. An empty optional means that no more will come.
Poll<std::optional<ConnectionHandle>> poll_accept(const EndpointHandle& endpoint, Context& cx) {
  std::lock_guard lock(endpoint->mutex);
  if (!endpoint->accept_queue.empty()) {
    auto connection = std::move(endpoint->accept_queue.front());
    endpoint->accept_queue.pop_front();
    return std::optional<ConnectionHandle>(ConnectionHandle(endpoint, std::move(connection)));
  }
  if (endpoint->closed) return std::optional<ConnectionHandle>();
  // Registered under the same lock as the queue check, so a connection queued in between cannot be
  // missed.
  endpoint->accept_waker.register_waker(cx);
  return pending;
}

}  // namespace corvetail::p2p::quic
