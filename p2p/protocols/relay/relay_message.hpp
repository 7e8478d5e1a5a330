#pragma once
// The records of circuit relay: `HopMessage` on "/crvt3/circuit/relay/0.2.0/hop" streams (a
// client talking to a relay) and `StopMessage` on "/crvt3/circuit/relay/0.2.0/stop" streams
// (the relay announcing a circuit to a reserved peer). As protocol-buffer (proto2) records:
//
//   message HopMessage { enum Type { RESERVE = 0; CONNECT = 1; STATUS = 2; }
//     required Type type = 1; optional Peer peer = 2; optional Reservation reservation = 3;
//     optional Limit limit = 4; optional Status status = 5; }
//   message StopMessage { enum Type { CONNECT = 0; STATUS = 1; }
//     required Type type = 1; optional Peer peer = 2; optional Limit limit = 3; optional Status status = 4; }
//   message Peer { required bytes id = 1; repeated bytes addrs = 2; }
//   message Reservation { required uint64 expire = 1; repeated bytes addrs = 2; optional bytes voucher = 3; }
//   message Limit { optional uint32 duration = 1; optional uint64 data = 2; }
//
// Every present field is written, zero values included. Reading is lenient: a known field
// number with another wire type is skipped like an unknown field, a repeated singular field
// keeps its last value (a sub-record is replaced whole), and unknown enumeration numbers read as
// the default (`RESERVE`, `CONNECT`, `OK`). Group wire types are refused.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "p2p/protobuf/decode_error.hpp"
#include "p2p/util/bytes.hpp"

namespace corvetail::p2p::relay {

inline constexpr std::string_view kHopProtocol = "/crvt3/circuit/relay/0.2.0/hop";
inline constexpr std::string_view kStopProtocol = "/crvt3/circuit/relay/0.2.0/stop";

enum class Status : std::uint16_t {
  Ok = 100,
  ReservationRefused = 200,
  ResourceLimitExceeded = 201,
  PermissionDenied = 202,
  ConnectionFailed = 203,
  NoReservation = 204,
  MalformedMessage = 400,
  UnexpectedMessage = 401,
};

/// "OK", "RESERVATION_REFUSED", ...: the status as it is printed.
std::string_view status_name(Status status);

struct Peer {
  Bytes id;
  std::vector<Bytes> addrs;
  bool operator==(const Peer&) const = default;
};

struct Reservation {
  std::uint64_t expire = 0;
  std::vector<Bytes> addrs;
  std::optional<Bytes> voucher;
  bool operator==(const Reservation&) const = default;
};

struct Limit {
  std::optional<std::uint32_t> duration;  // seconds
  std::optional<std::uint64_t> data;      // bytes
  bool operator==(const Limit&) const = default;
};

struct HopMessage {
  enum class Type : std::uint8_t { Reserve = 0, Connect = 1, Status = 2 };
  Type type = Type::Reserve;
  std::optional<Peer> peer;
  std::optional<Reservation> reservation;
  std::optional<Limit> limit;
  std::optional<relay::Status> status;
  bool operator==(const HopMessage&) const = default;
};

struct StopMessage {
  enum class Type : std::uint8_t { Connect = 0, Status = 1 };
  Type type = Type::Connect;
  std::optional<Peer> peer;
  std::optional<Limit> limit;
  std::optional<relay::Status> status;
  bool operator==(const StopMessage&) const = default;
};

/// The record's body, without a length prefix.
Bytes encode_body(const HopMessage& message);
Bytes encode_body(const StopMessage& message);

protobuf::Decoded<HopMessage> decode_hop_body(ByteView body);
protobuf::Decoded<StopMessage> decode_stop_body(ByteView body);

}  // namespace corvetail::p2p::relay
