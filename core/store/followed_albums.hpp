#pragma once
// Followed live albums: an album imported from a live album card keeps its author's structure
// and is brought up to each newer version the author publishes. A version applies the
// manifest's media keys and thumbnails, the album's own files, its sub-albums (whose local ids
// are derived from the root album id and the author's folder id, so applying a version twice
// makes no second copy and a folder moved by the author keeps its id), its name and the
// stored version, which moves last so a failed update is applied again by the next sync.
// Capturing a followed album turns it into an ordinary own album. Synchronous; nothing here
// runs in a transaction, so steps done before a store error stay.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/media/album_manifest_read.hpp"
#include "core/store/live_album_state.hpp"

namespace corvetail::core {

/// A manifest file in the form the vault takes it.
struct VaultEntry {
  std::string cid;
  std::string filename;
  std::string mime;
  std::int64_t size = 0;
  std::string thumb;  ///< base64; empty when none
};

/// The local id of the author's folder `folder_id` inside the followed album `root_id`.
std::string live_folder_album_id(std::string_view root_id, std::string_view folder_id);

/// Base64 thumbnails into data/"thumbs_hq"/cid, replacing a file there; failures are ignored.
void write_manifest_thumbs(const std::filesystem::path& data_folder, const std::vector<VaultEntry>& entries);

struct FileChanges {
  std::size_t added = 0;
  std::size_t removed = 0;
};

/// Makes the album hold exactly these files: missing ones enter the vault (not own, no origin)
/// and the album; others leave the album and stay in the vault.
Result<FileChanges> reconcile_album_files(SqliteStore& store, std::string_view album_id,
                                          const std::vector<VaultEntry>& entries);

/// Content id to (name, type, size) of the manifest's files; a later entry wins.
using ManifestFileIndex = std::vector<VaultEntry>;

/// Makes the followed album's sub-albums those of `folders`, recursively; sub-albums no longer
/// listed (the user's own included) are deleted with everything below them.
Result<void> apply_manifest_folders(SqliteStore& store, std::string_view root_id,
                                    const std::vector<ManifestFolder>& folders, const ManifestFileIndex& index);

struct LiveAlbumUpdate {
  std::size_t added = 0;
  std::size_t removed = 0;
  bool renamed = false;
};

Result<LiveAlbumUpdate> apply_live_album_update(SqliteStore& store, const std::filesystem::path& data_folder,
                                                std::string_view album_id, std::int64_t ver, std::string_view cid,
                                                std::int64_t ts, const ParsedManifest& manifest);

namespace followed {
struct NotLive {};
struct Created {
  std::string album_id;
};
struct Existing {
  std::string album_id;
};
}  // namespace followed
using LiveImport = std::variant<followed::NotLive, followed::Created, followed::Existing>;

/// Follows the live album an album card carries, or brings the album that already follows
/// (or publishes) it up to the card's version. A card without a text "pubkey" and "d" in its
/// "manifest" is not live.
Result<LiveImport> import_live_album(SqliteStore& store, const std::filesystem::path& data_folder,
                                     const nlohmann::json& card, const std::optional<std::string>& origin_group);

/// The newest pointer an author published.
struct LivePointer {
  bool closed = false;
  std::int64_t ver = 0;
  std::string cid;
  std::int64_t ts = 0;
};

namespace followed {
struct NotFollowed {};
struct Closed {};
struct UpToDate {};
struct NeedsManifest {};
struct Updated {
  LiveAlbumUpdate update;
};
}  // namespace followed
using FollowedAlbumSync = std::variant<followed::NotFollowed, followed::Closed, followed::UpToDate,
                                       followed::NeedsManifest, followed::Updated>;

Result<FollowedAlbumSync> sync_followed_album(SqliteStore& store, const std::filesystem::path& data_folder,
                                              std::string_view album_id, const AlbumLiveState& live,
                                              const LivePointer& pointer, const std::optional<ParsedManifest>& manifest);

inline constexpr const char* kOnlyFollowedCaptured = "Sólo se capturan álbumes que sigues (importados vivos)";

/// The new own album's id; fails with `kOnlyFollowedCaptured` for an album that is not followed.
tl::expected<std::string, std::string> capture_followed_album(SqliteStore& store, std::string_view album_id);

}  // namespace corvetail::core
