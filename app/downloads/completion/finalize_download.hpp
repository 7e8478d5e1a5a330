#pragma once
// The completion of a chunked download whose every chunk is on disk: the ".part" file is proved
// to be the object its content id names (its SHA-256), put through the content filter, moved into
// the media folder under a readable name, indexed, and its side record removed.
//
// Disk state after each outcome:
//   cannot open, or a read error while hashing (cannot verify)   both files kept, Failed
//   digest differs from the content id                            as the hash repair leaves them
//                                                                 (hash_repair.hpp), Failed or GoesOn
//   blocked by the content filter                                 both files deleted, Failed
//   move failed                                                   both files kept, Failed
//   in place                                                      ".part" moved, ".partmeta" deleted, InPlace
// An object in place settles what the node doubted about it (`ObjectDoubts::conclude`). The part
// writer is sealed on entry and closed on every way out; what it already hashed of the file is
// not read again (part_digest). Blocking (hashing, store, moves): for a blocking thread only.
#include <filesystem>
#include <memory>

#include "app/content_filter/media_content_filter.hpp"
#include "app/downloads/preparation/download_job.hpp"
#include "app/downloads/sources/object_doubts.hpp"
#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::app::downloads {

/// The content tests open or read objects of at most this many bytes in memory.
inline constexpr std::uint64_t kContentTestMax = 33'554'432;

enum class Finalized : std::uint8_t {
  InPlace = 0,
  Failed = 1,
  /// The file failed its hash and the download goes on: a lane must take it up again.
  GoesOn = 2,
};

Finalized finalize_download(DownloadJob job, core::SqliteStore& store, const std::filesystem::path& account_folder,
                            const swarm_task::MediaContentFilter& filter, ObjectDoubts& doubts);

}  // namespace corvetail::app::downloads
