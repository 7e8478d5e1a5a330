#pragma once
// The pin request protocol "/crvt3/pin-request/1.0.0": asks an archive node to keep a piece
// of content at risk. Request: cid (text), health (u32). Response: one status byte, taken as
// it is; bytes without a status of their own are shown as "Unknown", never refused.
#include <cstdint>
#include <string>
#include <string_view>

#include "p2p/core/async_stream.hpp"
#include "p2p/core/future.hpp"

namespace corvetail::core {

inline constexpr std::string_view kPinRequestProtocol = "/crvt3/pin-request/1.0.0";
inline constexpr std::uint32_t kPinCidCap = 512;

struct PinRequest {
  std::string cid;
  std::uint32_t health = 0;
  bool operator==(const PinRequest&) const = default;
};

enum class PinStatus : std::uint8_t { Accepted = 0, AlreadyStored = 1, Rejected = 2, Queued = 3 };

/// The status byte's name: "Accepted", "AlreadyStored", "Rejected", "Queued" or "Unknown".
std::string_view pin_status_name(std::uint8_t status);

/// Stateless. Each operation works on one substream that must outlive the returned future.
class PinRequestCodec {
 public:
  using Request = PinRequest;
  using Response = std::uint8_t;  // a PinStatus, or any other byte as received

  p2p::BoxFuture<p2p::IoResult<Request>> read_request(p2p::AsyncStream& stream) const;
  p2p::BoxFuture<p2p::IoResult<Response>> read_response(p2p::AsyncStream& stream) const;
  p2p::BoxFuture<p2p::IoResult<void>> write_request(p2p::AsyncStream& stream, Request request) const;
  p2p::BoxFuture<p2p::IoResult<void>> write_response(p2p::AsyncStream& stream, Response status) const;
};

}  // namespace corvetail::core
