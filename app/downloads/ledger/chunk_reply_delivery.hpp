#pragma once
// The network task's side of a chunk request made for the ledger: registering it as it goes on
// the wire, and delivering its reply or failure to the ledger and to the waiting requester.
//
// Call order on the network task, for one request:
//   auto id = ledger.ledger_mark_sent(ledger_id, peer, cid, offset, length, now);  // ledger_id 0: untracked
//   ... on a CHUNK reply:  deliver_chunk_reply(ledger, id, reply, std::move(data), now);
//   ... on a failure:      deliver_chunk_failure(ledger, id, reply, text, now);
#include <cstdint>
#include <optional>
#include <string>

#include "app/downloads/ledger/chunk_ledger.hpp"
#include "p2p/core/oneshot.hpp"
#include "p2p/util/result.hpp"

namespace corvetail::app::downloads {

/// What the requester gets for a failure that carried no text.
inline constexpr const char* kChunkRequestFailed = "chunk request failed";

/// A successful reply: the ledger accounts it (noting it for the lane while the requester still
/// waits), a range piece is logged with its timing, the data goes to the requester, and the
/// ledger's expiry sweep runs (what it finds waits for the lanes and the report). Data longer
/// than the request asked is a failure of the source: it is never handed on.
void deliver_chunk_reply(ChunkLedger& ledger, std::uint64_t request_id, p2p::OneshotSender<Result<Bytes>>& reply,
                         Bytes data, Instant now);

/// A failed request: the ledger counts the failure and the requester gets the text
/// (`kChunkRequestFailed` when there is none).
void deliver_chunk_failure(ChunkLedger& ledger, std::uint64_t request_id, p2p::OneshotSender<Result<Bytes>>& reply,
                           std::optional<std::string> text, Instant now);

}  // namespace corvetail::app::downloads
