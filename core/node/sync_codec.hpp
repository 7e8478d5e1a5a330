#pragma once
// The history sync protocol "/crvt3/sync/1.0.0": one page of a group's history.
// Request: group_id (text), after_ts (u64), then after_id (text), then member_proof (bytes),
// each of the last two left out by older nodes and read by them only as far as they know: a
// stream that ends before a field is a request without it. A proof goes after an after_id, so a
// request with a proof and no row carries an empty after_id, which reads as none here. A node
// that knows after_id but not the proof reads that empty one as a row it does not hold, which
// it places before every row of second after_ts: it answers that second again, rows the asker
// holds already, and nothing is skipped; a node older still stops after after_ts. Response: name,
// description, messages, then a trailing part (likes, reports, total, has_more, key_events,
// keyed, deletions, people, member_proof) that older nodes may leave out; a reader takes
// whatever of the trailing part arrives and never fails on it. Each of the last three is written
// only when it or one after it holds something, so an answer without them is byte for byte what
// older nodes write, and older readers stop before them. A trailing list
// longer than `kSyncListCap` is read as absent, save the deletions: those keep the whole records
// of their first `kSyncListCap` bytes, and the answer ends with them.
//
// Timestamps are whole seconds and a burst puts hundreds of rows in one, more than a page holds,
// so a page asked "after a second" cannot finish a second that an earlier page cut. A responder
// that sets `keyed` lists its rows in an order that goes on within a second, and answers a
// request naming `after_id` (the last row of the asker's previous page, of second after_ts)
// with the rows that follow that row; the asker names it only after a keyed answer, since an
// older responder would read the request as "after the whole second".
// The record lists travel opaque here; `sync_payload_lists.hpp` takes them apart.
#include <cstdint>
#include <optional>
#include <string>

#include "p2p/core/async_stream.hpp"
#include "p2p/core/future.hpp"

namespace corvetail::core {

inline constexpr std::string_view kHistorySyncProtocol = "/crvt3/sync/1.0.0";

inline constexpr std::uint32_t kSyncGroupIdCap = 256;
inline constexpr std::uint32_t kSyncAfterIdCap = 256;
inline constexpr std::uint32_t kSyncMemberProofCap = 64;
inline constexpr std::uint32_t kSyncNameCap = 1024;
inline constexpr std::uint32_t kSyncDescriptionCap = 4096;
inline constexpr std::uint32_t kSyncListCap = 5 * 1024 * 1024;

struct HistorySyncRequest {
  std::string group_id;
  std::uint64_t after_ts = 0;
  /// Absent: the page starts after the whole second after_ts.
  std::optional<std::string> after_id{};
  /// The asker's proof that it holds the group's key (core/crypto/member_proof.hpp); empty: none.
  Bytes member_proof{};
  bool operator==(const HistorySyncRequest&) const = default;
};

struct HistorySyncResponse {
  std::string name;
  std::string description;
  Bytes messages;
  Bytes likes;
  Bytes reports;
  std::uint64_t total = 0;
  bool has_more = false;
  Bytes key_events;
  /// The responder pages by row (see above); false from an older one.
  bool keyed = false;
  /// Signed withdrawals of the group's messages by their authors.
  Bytes deletions;
  /// The group's people as the responder records them, for its own devices only, and the
  /// members' signed leaves it keeps, for members too (core/history/page_people.hpp).
  Bytes people;
  /// The responder's proof that it holds the group's key, given to an asker whose request
  /// carried one: a member who never wrote shows itself with its first answer. Empty: none.
  Bytes member_proof;
  bool operator==(const HistorySyncResponse&) const = default;
};

/// Stateless. Each operation works on one substream that must outlive the returned future.
class HistorySyncCodec {
 public:
  using Request = HistorySyncRequest;
  using Response = HistorySyncResponse;

  p2p::BoxFuture<p2p::IoResult<HistorySyncRequest>> read_request(p2p::AsyncStream& stream) const;
  p2p::BoxFuture<p2p::IoResult<HistorySyncResponse>> read_response(p2p::AsyncStream& stream) const;
  p2p::BoxFuture<p2p::IoResult<void>> write_request(p2p::AsyncStream& stream, HistorySyncRequest request) const;
  p2p::BoxFuture<p2p::IoResult<void>> write_response(p2p::AsyncStream& stream, HistorySyncResponse response) const;
};

}  // namespace corvetail::core
