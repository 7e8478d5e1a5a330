#pragma once
// The preparation of one chunked download, as a lane starts it: candidates are gathered (none
// the node's doubts keep out), an interrupted download of the same object is resumed (its side
// record, or the part writer still running for it) or the candidates are asked for the object's
// META answer; then the ".part" file and its side record are made ready, the sources registered
// and the job handed back. A side record whose size the message contradicts is discarded, and
// one whose size peers dispute is resumed only when a new exchange settles on it. No chunk is
// requested here, and nothing is retried: the lane acts on the error text, in particular one
// that begins with "ALL_PEERS_NOT_FOUND" and "completa y verificándose".
//
//   auto prepared = co_await run_chunked_transfer(std::move(request));
//   if (!prepared) park_or_retry(prepared.error().message);
#include "app/downloads/preparation/download_job.hpp"
#include "app/downloads/preparation/download_request.hpp"
#include "p2p/core/task.hpp"
#include "p2p/util/result.hpp"

namespace corvetail::app::downloads {

inline constexpr auto kPreparationSearchInterval = std::chrono::seconds(60);
inline constexpr auto kFirstProviderWait = std::chrono::seconds(3);

p2p::Task<Result<DownloadJob>> run_chunked_transfer(DownloadRequest request);

/// The candidates, in order, that are not among `confirmed`.
std::vector<p2p::PeerId> candidates_not_confirmed(const std::vector<p2p::PeerId>& candidates,
                                                  const std::vector<p2p::PeerId>& confirmed);

/// "{peer_short}" or "{peer_short} (Lethe)" per remembered source.
std::vector<std::string> format_remembered_sources(const std::vector<ConfirmedSource>& sources);

}  // namespace corvetail::app::downloads
