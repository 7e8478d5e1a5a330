#pragma once
// Records of the storage locations, of the operations that move files between them and of the
// storage clean-ups.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/records/json_writer.hpp"

namespace corvetail::app {

/// The result of every move, migrate and consolidate operation.
struct MigrateSummary {
  std::uint32_t moved = 0;
  std::uint32_t skipped = 0;
  std::uint32_t errors = 0;
};

/// Where a folder setting points and whether its volume is reachable.
struct StoragePathInfo {
  std::string custom_path;
  std::string default_path;
  std::string volume_id;  // id of the storage volume's marker
  bool available = false;
  std::string relocated_to;
};

/// The media folder setting (`get_media_path_cmd`).
struct MediaPathInfo {
  StoragePathInfo path;
};

/// The Lethe folder setting (`get_lethe_path_cmd`), with the folder actually in use.
struct LethePathInfo {
  StoragePathInfo path;
  std::string resolved_root;
};

/// One group's share of the media storage.
struct StorageGroupUsage {
  std::string id;
  std::string name;
  std::uint64_t bytes = 0;
  std::uint64_t file_count = 0;
};

/// One of the user's own files a clean-up keeps (nobody else is known to hold it), as the page
/// names it: the file name its message gives, else the id's first characters.
struct KeptOwnFile {
  std::string cid;
  std::string name;
  std::uint64_t bytes = 0;  ///< its files here, HLS pieces included
  bool operator==(const KeptOwnFile&) const = default;
};

/// The payload of `storage-cleaning-progress`: how far a clean-up is, with what it keeps.
inline constexpr std::size_t kKeptNamesShown = 10;

struct CleaningProgress {
  std::uint64_t deleted = 0;              ///< files deleted so far in the job
  std::uint64_t total = 0;                ///< files the job means to delete
  std::uint64_t freed_bytes = 0;          ///< bytes freed so far
  std::optional<std::string> group_done;  ///< the group just finished; none within a batch
  std::uint64_t kept = 0;                 ///< own files kept: no other holder is known to have them
  std::uint64_t kept_bytes = 0;
  bool finished = false;                  ///< the job's last report
  /// The names of the own files kept (at most `kKeptNamesShown`), for the user to tell what a
  /// clean-up of them too would lose.
  std::vector<std::string> kept_names;
  /// The ids of every own file kept, each once: what a second hold deletes, and nothing else.
  std::vector<std::string> kept_cids;
  bool operator==(const CleaningProgress&) const = default;
};

void write_value(JsonWriter& writer, const MigrateSummary& summary);
void write_value(JsonWriter& writer, const MediaPathInfo& info);
void write_value(JsonWriter& writer, const LethePathInfo& info);
void write_value(JsonWriter& writer, const StorageGroupUsage& usage);
void write_value(JsonWriter& writer, const KeptOwnFile& file);
void write_value(JsonWriter& writer, const CleaningProgress& progress);

}  // namespace corvetail::app
