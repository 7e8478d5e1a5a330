#pragma once
// The completion of a chunked download whose every chunk is on disk: the ".part" file is proved
// to be the object its content id names (its SHA-256), put through the content filter, moved into
// the media folder under a readable name, indexed, and its side record removed.
//
// Disk state after each outcome:
//   cannot open, or a read error while hashing (cannot verify)   both files kept, false
//   digest differs from the content id                            both files deleted, false
//   blocked by the content filter                                 both files deleted, false
//   move failed                                                   both files kept, false
//   in place                                                      ".part" moved, ".partmeta" deleted, true
// The part writer is sealed on entry and closed on every way out; what it already hashed of the
// file is not read again (part_digest). Blocking (hashing, store, moves): for a blocking thread
// only.
#include <filesystem>
#include <memory>

#include "app/downloads/preparation/download_job.hpp"
#include "app/swarm_task/serving/media_content_filter.hpp"
#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::app::downloads {

/// The content tests open or read objects of at most this many bytes in memory.
inline constexpr std::uint64_t kContentTestMax = 33'554'432;

bool finalize_download(DownloadJob job, core::SqliteStore& store, const std::filesystem::path& account_folder,
                       const swarm_task::MediaContentFilter& filter);

}  // namespace corvetail::app::downloads
