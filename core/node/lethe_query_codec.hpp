#pragma once
// The Lethe query protocol: what a Lethe node holds, which content ids of a shard it keeps
// (paged by stored time), offers of objects to keep, and the signed attestations that it
// keeps them. Both protocol ids share these bytes. Each message is one tag byte, then its
// fields (big-endian numbers, u32-prefixed texts and byte strings, u32-counted lists of at
// most 1,000 elements); the writer closes its side after the last field.
//
// The writers check the same caps as the readers. A refusal found before the first byte
// writes nothing; one found inside a list or inside an attestation comes after the bytes
// before it were written, and the stream is left with an unfinished message (the exchange
// fails, so the peer never reads it as whole).
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/node/lethe_attestation.hpp"
#include "p2p/core/async_stream.hpp"
#include "p2p/core/future.hpp"

namespace corvetail::core {

inline constexpr std::string_view kLetheQueryProtocol = "/crvt3/lethe-query/1.0.0";
inline constexpr std::string_view kLetheQueryProtocolV11 = "/crvt3/lethe-query/1.1.0";

inline constexpr std::uint32_t kLetheCidCap = 128;
inline constexpr std::uint32_t kLetheShardPrefixCap = 32;
inline constexpr std::uint32_t kLetheListCap = 1000;

namespace lethe_request {
struct HasCid {
  std::string cid;
  bool operator==(const HasCid&) const = default;
};
struct ListByShard {
  std::string shard_prefix;  // lower-case hex
  std::uint8_t shard_bits = 0;
  std::uint64_t since = 0;   // stored time, seconds
  std::uint32_t limit = 0;   // written as at most 1,000
  bool operator==(const ListByShard&) const = default;
};
struct Notify {
  std::string cid;
  std::uint64_t size = 0;
  std::string mime;
  bool operator==(const Notify&) const = default;
};
struct HasCids {
  std::vector<std::string> cids;
  bool operator==(const HasCids&) const = default;
};
struct AttestationPush {
  Attestation attestation;
  bool operator==(const AttestationPush&) const = default;
};
struct AttestationQuery {
  std::vector<std::string> cids;
  bool operator==(const AttestationQuery&) const = default;
};
}  // namespace lethe_request

namespace lethe_response {
struct HasCid {
  bool has = false;
  std::uint16_t reserved16 = 0;  // written as 0 by answering nodes, read as it comes
  bool operator==(const HasCid&) const = default;
};
struct ListByShardResp {
  std::vector<std::string> cids;  // ascending stored time
  bool more = false;
  std::uint64_t next_since = 0;
  bool operator==(const ListByShardResp&) const = default;
};
struct NotifyAck {
  bool accepted = false;
  bool operator==(const NotifyAck&) const = default;
};
struct HasCidsResp {
  std::vector<bool> have;  // one per CID asked, in the order asked
  bool operator==(const HasCidsResp&) const = default;
};
struct AttestationPushAck {
  bool accepted = false;
  bool operator==(const AttestationPushAck&) const = default;
};
struct AttestationResponse {
  std::vector<Attestation> attestations;
  bool operator==(const AttestationResponse&) const = default;
};
}  // namespace lethe_response

/// Alternatives in tag order: tag = index + 1.
using LetheQueryRequest = std::variant<lethe_request::HasCid, lethe_request::ListByShard, lethe_request::Notify,
                                       lethe_request::HasCids, lethe_request::AttestationPush,
                                       lethe_request::AttestationQuery>;
using LetheQueryResponse =
    std::variant<lethe_response::HasCid, lethe_response::ListByShardResp, lethe_response::NotifyAck,
                 lethe_response::HasCidsResp, lethe_response::AttestationPushAck,
                 lethe_response::AttestationResponse>;

/// Stateless. Each operation works on one substream that must outlive the returned future.
class LetheQueryCodec {
 public:
  using Request = LetheQueryRequest;
  using Response = LetheQueryResponse;

  p2p::BoxFuture<p2p::IoResult<Request>> read_request(p2p::AsyncStream& stream) const;
  p2p::BoxFuture<p2p::IoResult<Response>> read_response(p2p::AsyncStream& stream) const;
  p2p::BoxFuture<p2p::IoResult<void>> write_request(p2p::AsyncStream& stream, Request request) const;
  p2p::BoxFuture<p2p::IoResult<void>> write_response(p2p::AsyncStream& stream, Response response) const;
};

}  // namespace corvetail::core
