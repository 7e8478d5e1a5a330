#pragma once
// The record of hole punching ("/crvt3/dcutr/1.0.0"), framed like the relay's records:
//
//   message HolePunch { enum Type { CONNECT = 100; SYNC = 300; }
//     required Type type = 1; repeated bytes ObsAddrs = 2; }
//
// Read leniently: 300 is SYNC and every other number (or none) CONNECT; unknown fields are
// skipped by wire type, groups refused.
#include <vector>

#include "p2p/protobuf/decode_error.hpp"
#include "p2p/util/bytes.hpp"

namespace corvetail::p2p::dcutr {

inline constexpr const char* kProtocol = "/crvt3/dcutr/1.0.0";

struct HolePunch {
  enum class Type : std::uint16_t { Connect = 100, Sync = 300 };
  Type type = Type::Connect;
  std::vector<Bytes> obs_addrs;
  bool operator==(const HolePunch&) const = default;
};

Bytes encode_body(const HolePunch& message);
protobuf::Decoded<HolePunch> decode_hole_punch(ByteView body);

}  // namespace corvetail::p2p::dcutr
