#pragma once
// The express lane's intake of one answer: a whole chunk goes to its download's chunk
// bookkeeping (the cursor moves on past done chunks, progress is counted), a piece of a chunk
// to the range path; an answer for a download no longer running keeps its bytes in the
// ledger's late reserve. A piece that failed or came back short is handed back, so that the
// lane can ask for it elsewhere.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/downloads/transfer/chunk_reply.hpp"
#include "app/downloads/transfer/lane_transfers.hpp"

namespace corvetail::app::downloads {

struct FailedRangeReply {
  enum class Kind : std::uint8_t { Error = 2, Length = 3 };
  std::string cid;
  AskedRange range;
  p2p::PeerId peer;
  Kind kind = Kind::Error;
};

/// What an answer did: whether it moved its download on, and the piece that failed.
struct ReplyIntake {
  bool taken = false;
  std::optional<FailedRangeReply> failed;
};

/// `whole` ends the request for the whole chunk `reply.chunk`; otherwise `reply.asked` is the
/// range asked.
ReplyIntake take_express_reply(std::vector<DownloadJob>& active, ChunkTaskResult reply, std::uint64_t chunk_size,
                               const ChunkReplyParts& parts);

}  // namespace corvetail::app::downloads
