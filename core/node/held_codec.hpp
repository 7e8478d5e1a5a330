#pragma once
// The held protocol "/crvt3/held/1.0.0": does the answerer's store hold these sends of a group
// or private chat? A writer asks the members of a topic after gossip took its sends, and counts
// a send as out only once a member's program says it stored it.
//   Request:  group_id (text, 1 to 256 bytes), a count (u32, at most 1,000), that many send ids
//             (text, 1 to 128 bytes each), member_proof (bytes, at most 64; empty: none).
//   Response: a count (u32, at most 1,000), then that many bits packed eight to a byte, the
//             first one in the high bit of the first byte, padding bits zero: bit i says the
//             answerer holds the i-th send asked about; then member_proof (bytes, at most 64;
//             empty when the answerer holds no key of the id, or does not answer the asker).
// Fields as the other small codecs lay them out (core/node/wire_fields.hpp): big-endian u32
// lengths and counts, no outer frame. Each proof is core/crypto/member_proof.hpp's, made by its
// sender with the key of the group or chat: the asker's tells the answerer whom it answers, the
// answerer's tells the asker whom it hears from.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "p2p/core/async_stream.hpp"
#include "p2p/core/future.hpp"

namespace corvetail::core {

inline constexpr std::string_view kHeldProtocol = "/crvt3/held/1.0.0";
inline constexpr std::uint32_t kHeldGroupIdCap = 256;
inline constexpr std::uint32_t kHeldIdsCap = 1'000;
inline constexpr std::uint32_t kHeldIdCap = 128;
inline constexpr std::uint32_t kHeldProofCap = 64;

struct HeldRequest {
  std::string group_id;
  std::vector<std::string> ids;
  Bytes member_proof;
  bool operator==(const HeldRequest&) const = default;
};

struct HeldResponse {
  /// In the order of the request's ids.
  std::vector<bool> held;
  Bytes member_proof;
  bool operator==(const HeldResponse&) const = default;
};

/// Stateless. Each operation works on one substream that must outlive the returned future.
class HeldCodec {
 public:
  using Request = HeldRequest;
  using Response = HeldResponse;

  p2p::BoxFuture<p2p::IoResult<Request>> read_request(p2p::AsyncStream& stream) const;
  p2p::BoxFuture<p2p::IoResult<Response>> read_response(p2p::AsyncStream& stream) const;
  p2p::BoxFuture<p2p::IoResult<void>> write_request(p2p::AsyncStream& stream, Request request) const;
  p2p::BoxFuture<p2p::IoResult<void>> write_response(p2p::AsyncStream& stream, Response response) const;
};

}  // namespace corvetail::core
