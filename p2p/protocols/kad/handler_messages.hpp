#pragma once
// What the Kademlia behaviour and its per-connection handlers tell each other: the commands
// (`HandlerIn`), the events (`HandlerEvent`), the handler's mode and the names of inbound
// requests, which are unique within one handler only.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "p2p/core/io_error.hpp"
#include "p2p/core/transport_types.hpp"
#include "p2p/protocols/kad/protocol.hpp"
#include "p2p/protocols/kad/query_id.hpp"

namespace corvetail::p2p::kad {

/// A node in `Client` mode accepts no inbound Kademlia substream; in `Server` mode it answers.
enum class Mode { Client, Server };
std::string_view mode_name(Mode mode);

/// One inbound substream of one handler; handed back with the answer.
struct RequestId {
  std::uint64_t connec_unique_id = 0;
  bool operator==(const RequestId&) const = default;
};

/// Why one of the node's requests failed on its connection.
struct HandlerQueryErr {
  enum class Kind { UnexpectedMessage, Io };
  Kind kind;
  std::optional<IoError> io;  // Io only

  static HandlerQueryErr unexpected_message() { return {Kind::UnexpectedMessage, std::nullopt}; }
  static HandlerQueryErr io_error(IoError error) { return {Kind::Io, std::move(error)}; }
  /// "UnexpectedMessage", or "Io(" + the error's debug form + ")".
  std::string debug() const;
};

namespace handler_in {
struct Reset {
  RequestId request_id;
};
struct ReconfigureMode {
  Mode new_mode;
};
struct FindNodeReq {
  Bytes key;
  QueryId query_id;
};
struct FindNodeRes {
  std::vector<KadPeer> closer_peers;
  RequestId request_id;
};
struct GetProvidersReq {
  Bytes key;
  QueryId query_id;
};
struct GetProvidersRes {
  std::vector<KadPeer> closer_peers;
  std::vector<KadPeer> provider_peers;
  RequestId request_id;
};
struct AddProvider {
  Bytes key;
  KadPeer provider;
  QueryId query_id;
};
struct GetRecord {
  Bytes key;
  QueryId query_id;
};
struct GetRecordRes {
  std::optional<Record> record;
  std::vector<KadPeer> closer_peers;
  RequestId request_id;
};
struct PutRecord {
  Record record;
  QueryId query_id;
};
struct PutRecordRes {
  Bytes key;
  Bytes value;
  RequestId request_id;
};
}  // namespace handler_in

using HandlerIn = std::variant<handler_in::Reset, handler_in::ReconfigureMode, handler_in::FindNodeReq,
                               handler_in::FindNodeRes, handler_in::GetProvidersReq, handler_in::GetProvidersRes,
                               handler_in::AddProvider, handler_in::GetRecord, handler_in::GetRecordRes,
                               handler_in::PutRecord, handler_in::PutRecordRes>;

namespace handler_event {
struct ProtocolConfirmed {
  ConnectedPoint endpoint;
};
struct ProtocolNotSupported {
  ConnectedPoint endpoint;
};
struct FindNodeReq {
  Bytes key;
  RequestId request_id;
};
struct FindNodeRes {
  std::vector<KadPeer> closer_peers;
  QueryId query_id;
};
struct GetProvidersReq {
  Bytes key;
  RequestId request_id;
};
struct GetProvidersRes {
  std::vector<KadPeer> closer_peers;
  std::vector<KadPeer> provider_peers;
  QueryId query_id;
};
struct QueryError {
  HandlerQueryErr error;
  QueryId query_id;
};
struct AddProvider {
  Bytes key;
  KadPeer provider;
};
struct GetRecord {
  Bytes key;
  RequestId request_id;
};
struct GetRecordRes {
  std::optional<Record> record;
  std::vector<KadPeer> closer_peers;
  QueryId query_id;
};
struct PutRecord {
  Record record;
  RequestId request_id;
};
struct PutRecordRes {
  Bytes key;
  Bytes value;
  QueryId query_id;
};
}  // namespace handler_event

using HandlerEvent =
    std::variant<handler_event::ProtocolConfirmed, handler_event::ProtocolNotSupported, handler_event::FindNodeReq,
                 handler_event::FindNodeRes, handler_event::GetProvidersReq, handler_event::GetProvidersRes,
                 handler_event::QueryError, handler_event::AddProvider, handler_event::GetRecord,
                 handler_event::GetRecordRes, handler_event::PutRecord, handler_event::PutRecordRes>;

}  // namespace corvetail::p2p::kad
