#pragma once
// The part writers by ".part" path: opening (or joining) the one writer of a download, the
// queries of the media server, the media commands and the start-up sweep, and the purge of one
// download. Each takes the registry's lock to find the entry; `open_part_writer` and
// `part_writer_snapshot` keep it while they read or change the writer, the others let it go
// before they take the writer's state lock.
//
//   auto opened = open_part_writer(part_writer_registry(), std::move(request));
//   if (!opened) return fail(opened.error().message);   // "completa y verificándose", ...
//   part_writer_enqueue_chunk(opened->handle, index, std::move(bytes));
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/downloads/part_writer/part_writer_handle.hpp"
#include "p2p/core/timer.hpp"
#include "p2p/util/result.hpp"

namespace corvetail::app::downloads {

/// What the transfer driver hands to `open_part_writer`: the ".part" file already created and
/// sized, and the side record's starting point.
struct PartWriterOpen {
  std::string cid;
  std::filesystem::path part_path;
  std::filesystem::path meta_path;
  PartFile file;
  std::uint64_t total_size = 0;
  std::uint64_t chunk_size = 0;  // 0 is taken as 1
  std::string mime_type;
  std::vector<std::uint8_t> written;  // chunks already on disk
  PartWriterUpdate update;
};

/// A new writer with its worker thread "part-writer", or, when the path's writer runs, that
/// writer joined: one more handle, the update applied, the given file closed and the other
/// arguments ignored. A writer that is verifying ("completa y verificándose") or still purging
/// ("su .part se está purgando") refuses; a thread that cannot start gives "escritor del
/// .part: " and the system's reason. On refusal the given file is closed and nothing is kept.
Result<PartWriterSnapshot> open_part_writer(const std::shared_ptr<PartWriterRegistry>& registry, PartWriterOpen open);

/// A new handle on the path's writer while it takes chunks; none otherwise.
std::optional<PartWriterSnapshot> part_writer_snapshot(PartWriterRegistry& registry, const std::filesystem::path& part_path);

/// The side record in memory while the path's writer is live (Running or Verifying, not ended).
std::optional<LivePartialMeta> part_writer_status(PartWriterRegistry& registry, const std::filesystem::path& part_path);
/// The chunks on disk or queued while the path's writer is live.
std::optional<std::vector<std::uint8_t>> part_writer_covered(PartWriterRegistry& registry,
                                                             const std::filesystem::path& part_path);
bool part_writer_is_live(PartWriterRegistry& registry, const std::filesystem::path& part_path);
/// Whether any writer, in whatever phase, holds the path.
bool part_writer_registered(PartWriterRegistry& registry, const std::filesystem::path& part_path);

/// Asks the path's writer to delete both files. PurgeStarted: the worker deletes them;
/// BeingVerified: leave them alone; NoWriter: the caller deletes them itself.
PurgeOutcome part_writer_begin_purge(PartWriterRegistry& registry, const std::filesystem::path& part_path);

inline constexpr auto kPurgeWaitMax = std::chrono::seconds(2);

/// As `part_writer_begin_purge`; on PurgeStarted it returns once the worker has deleted both
/// files or ended, so that whoever asked sees them gone, or at `give_up` on the writer's clock
/// (2 s from the call when none is given: a disk that hangs), which purges of several downloads
/// share. Blocking.
PurgeOutcome part_writer_purge(PartWriterRegistry& registry, const std::filesystem::path& part_path,
                               std::optional<p2p::Instant> give_up = std::nullopt);

}  // namespace corvetail::app::downloads
