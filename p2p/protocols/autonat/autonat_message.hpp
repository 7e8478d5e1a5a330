#pragma once
// The two records of the reachability probe ("/crvt3/autonat/1.0.0"): the dial request, in
// which a peer names the addresses at which it wants to be dialled back, and the dial
// response. On the wire both are the one protocol-buffer record `Message` of AutoNAT v1:
//
//   message Message {
//     enum MessageType { DIAL = 0; DIAL_RESPONSE = 1; }
//     enum ResponseStatus { OK = 0; E_DIAL_ERROR = 100; E_DIAL_REFUSED = 101;
//                           E_BAD_REQUEST = 200; E_INTERNAL_ERROR = 300; }
//     message PeerInfo { optional bytes id = 1; repeated bytes addrs = 2; }
//     message Dial { optional PeerInfo peer = 1; }
//     message DialResponse { optional ResponseStatus status = 1; optional string statusText = 2;
//                            optional bytes addr = 3; }
//     optional MessageType type = 1; optional Dial dial = 2; optional DialResponse dialResponse = 3;
//   }
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "p2p/core/io_error.hpp"
#include "p2p/identity/peer_id.hpp"
#include "p2p/multiformats/multiaddr.hpp"
#include "p2p/util/bytes.hpp"

namespace corvetail::p2p::autonat {

/// Why a probe server did not reach the asking peer; the values are the wire statuses.
enum class ProbeResponseError : std::uint16_t {
  DialError = 100,
  DialRefused = 101,
  BadRequest = 200,
  InternalError = 300,
};

std::string_view probe_response_error_name(ProbeResponseError error);

struct DialRequest {
  PeerId peer;
  std::vector<Multiaddr> addresses;
  bool operator==(const DialRequest&) const = default;
};

struct DialResponse {
  tl::expected<Multiaddr, ProbeResponseError> result;  // the address that was reached
  std::optional<std::string> status_text;
  bool operator==(const DialResponse&) const = default;
};

Bytes encode_dial_request(const DialRequest& request);
Bytes encode_dial_response(const DialResponse& response);

/// Addresses that do not parse are left out; a record that is not a dial request with a valid
/// peer id is invalid data.
IoResult<DialRequest> decode_dial_request(ByteView record);
/// A success without a valid address, or an unknown status, is invalid data.
IoResult<DialResponse> decode_dial_response(ByteView record);

}  // namespace corvetail::p2p::autonat
