#pragma once
// DownloadJob: a prepared chunked download, held by the one lane task that runs it and changed
// by that task alone (no lock). Its chunks go to the sources in `sources` only; candidates that
// are not yet confirmed are probed through `probe` and join when a verdict confirms them. The
// part writer handle keeps the ".part" file's writer alive; dropping the job releases it and
// leaves both files on disk for a later resume.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "app/downloads/candidates/source_probe.hpp"
#include "app/downloads/part_writer/part_writer_handle.hpp"
#include "app/downloads/sources/confirmed_sources.hpp"
#include "app/downloads/sources/object_doubts.hpp"
#include "app/downloads/sources/provider_cursor.hpp"
#include "app/state/transfer_tables.hpp"
#include "app/state/uploads/replication_cells.hpp"

namespace corvetail::app::downloads {

/// What the job asks of the lane's rescue start.
struct RescueMark {
  enum class Kind : std::uint8_t {
    SourcesLost = 0,    // the last source was removed
    MuteSource = 1,     // the only source went mute while the object has attention
    FailingSource = 2,  // the only source reached the failure limit and was kept
    Unmarked = 3,
  };
  Kind kind = Kind::Unmarked;
  std::optional<p2p::PeerId> source;  // for MuteSource and FailingSource
  bool operator==(const RescueMark&) const = default;
};

/// The chunks a sibling device delivered to this download.
struct SiblingTally {
  std::uint32_t chunks = 0;
  std::uint64_t bytes = 0;
  bool operator==(const SiblingTally&) const = default;
};

struct DownloadJob {
  RescueMark rescue_mark;
  std::string cid;
  /// The peers chunk requests may go to, in order.
  std::vector<p2p::PeerId> sources;
  std::string mime_type;
  /// Per chunk: 1 when held, or handed to the part writer.
  std::vector<std::uint8_t> chunk_bitmap;
  /// Per chunk: 1 when the part writer reports it on disk.
  std::vector<std::uint8_t> written;
  std::filesystem::path meta_path;
  std::filesystem::path part_path;
  std::optional<ByteRanges> start_ranges;
  p2p::Instant started_at;
  p2p::Instant last_search_at;
  p2p::Instant last_progress_at;
  CandidateState probe;
  /// How far the job has read its object's providers in the source hub.
  ProviderCursor provider_cursor;
  std::shared_ptr<ConfirmedSources> confirmed;
  /// When each node last answered; a chunk is an answer too, so that a Lethe node whose
  /// heartbeats wait behind the chunks it sends on a thin link is never taken for a zombie.
  std::shared_ptr<LetheAnswers> answers;
  /// What the node doubts about the object (a size its sources contradicted).
  std::shared_ptr<ObjectDoubts> doubts;
  // The chunk phase's per-source tables.
  std::unordered_map<p2p::PeerId, std::uint64_t> failure_counts;
  std::unordered_map<p2p::PeerId, p2p::Instant> last_counted_failure;
  std::unordered_map<p2p::PeerId, SiblingTally> sibling_tally;
  std::unordered_set<p2p::PeerId> refused;
  /// Lethe holders and the sources confirmed from a Lethe store.
  std::unordered_set<p2p::PeerId> lethe_peers;
  std::unordered_set<p2p::PeerId> siblings;
  PartWriterHandle writer;
  std::uint64_t total_size = 0;
  /// Where the sequential scan for a missing chunk starts; 0 when every chunk is held.
  std::uint64_t first_missing = 0;
  /// Bytes on disk as last reported; never lowered.
  std::uint64_t bytes_received = 0;
  std::uint64_t lethe_bytes = 0;
  std::uint64_t peer_bytes = 0;
  bool head_only_requested = false;
  bool head_only = false;
  /// Set once the part writer has reported a chunk written.
  bool progress_seen = false;
  /// A rescue found nobody to fetch from while the download had no holder answering; cleared
  /// once bytes come again.
  bool nobody_found = false;
  /// Its sources are the ones remembered from before (a resumed download): none was asked now.
  bool sources_remembered = false;
};

/// What the download waits for while no holder serves it (its row's words): none has it among its
/// sources, or each of them failed since it last delivered (gone, or its link cut). Search until
/// a rescue found nobody, Source from then on (the later rescues, every 15 s, keep it so); none
/// while a source serves it.
std::optional<Awaits> holder_awaits(const DownloadJob& job);

/// What the board lists of the download while the lane `lane` runs it: its figures, and the
/// holder it waits for while none serves it.
RunningDownload running_figures(std::string_view lane, const DownloadJob& job);

/// What the download waits for once its lane sets it aside with what the job knew: its turn while
/// a source serves it; else a holder, looked for (Search), or not found (Holder: nobody has it
/// now, though no park holds it).
Awaits set_aside_awaits(const DownloadJob& job);

/// The download is taken up again with the sources it remembers, none of them asked now, while its
/// row said that it waited for a holder (`listed`: its entry on the board, set aside or running in
/// the other lane): each source is marked as one that has not served it since, so that the row goes
/// on saying that it looks for a holder, never its bare progress, until one of them sends.
void carry_holder_wait(DownloadJob& job, const std::optional<RunningDownload>& listed);

/// The first chunk from `from` on that the bitmap does not hold; 0 when it holds every chunk
/// from there to its end (or `from` is past it).
std::uint64_t first_chunk_missing(const std::vector<std::uint8_t>& bitmap, std::uint64_t from);

/// The head-only flag the part writer is told: the job's own only when it was asked head-only.
bool writer_head_only(const DownloadJob& job);

/// The side-record update the job's chunks carry: its start ranges and `writer_head_only`.
PartWriterUpdate job_writer_update(const DownloadJob& job);

/// Deletes a download's ".part" and ".partmeta"; a failed deletion is ignored.
void delete_partial_files(const std::filesystem::path& part_path, const std::filesystem::path& meta_path);
void delete_partial_files(const DownloadJob& job);

}  // namespace corvetail::app::downloads
