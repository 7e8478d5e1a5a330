#pragma once
// The repair of a chunked download whose file failed its hash. Nothing a peer sends proves one
// chunk; only the whole file is proved, by its content id. So the repair tries one sender at a
// time: the chunks a suspected sender gave are fetched again from the other sources while it is
// kept out, and the file is checked again. When it then verifies, the suspect's chunks were the
// wrong ones and it is marked (`ObjectDoubts::conclude`); when it fails again, the suspect is
// cleared and the next sender is tried. A file that is wholly one peer's and fails is proof on
// its own: that peer is marked and the download starts over without it.
//
// Senders are tried in order of the chunks they gave, most first (the first chunk they gave
// breaks a tie), each once per repair. A peer is suspected only while another source can bring
// its chunks; chunks of no known sender (an earlier writer's) may come from any source. With one
// wrong source of two, the object is in place after fetching again the chunks of one sender, or
// of both when the honest one was suspected first.
#include <cstdint>
#include <optional>
#include <vector>

#include "app/downloads/preparation/download_job.hpp"
#include "app/downloads/sources/object_doubts.hpp"

namespace corvetail::app::downloads {

/// What follows a failed hash.
struct RepairStep {
  /// The file was wholly this peer's.
  std::optional<p2p::PeerId> marked;
  /// The chunks the next round fetches again; empty: the download starts over.
  std::vector<std::uint64_t> refetch;
  bool operator==(const RepairStep&) const = default;
};

/// The senders of the file on disk: the writer's where it knows them, else those of the earlier
/// rounds of `earlier` when it is of as many chunks.
ChunkOrigins merge_chunk_origins(const ChunkOrigins& from_writer, const std::optional<HashRepair>& earlier);

/// The next step for a file that just failed its hash, `repair.origins` being its senders and
/// `sources` the download's sources; `repair` moves on to it (a round running with its suspect,
/// or no round when the download starts over).
RepairStep plan_repair_round(HashRepair& repair, const std::vector<p2p::PeerId>& sources);

/// After the job's file failed its hash: plans the next step with `doubts` and leaves the files
/// as it needs them, the side record with the round's chunks cleared, or none to start over.
/// Whether the download goes on at once: a round, a start over without a marked peer, or one
/// whose size is in dispute (another size is tried). Blocking (the side record): for a blocking
/// thread.
bool start_hash_repair(const DownloadJob& job, const ChunkOrigins& writer_origins, ObjectDoubts& doubts);

}  // namespace corvetail::app::downloads
