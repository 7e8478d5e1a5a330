/*
 * Builds the claims on albums and files, tells followed albums apart and keeps previews on disk
 * for the vault commands. Claims are slash-separated keys made in one place; the tree variant
 * collects the files of each album it finds and passes them through that same builder.
 */
#include "app/commands/vault/vault_command_support.hpp"

#include <fstream>

#include "core/store/albums.hpp"
#include "core/store/foreign_claims.hpp"
#include "core/store/live_album_state.hpp"
#include "core/util/media_names.hpp"

namespace corvetail::app {
namespace {

// Accepts 1 to 128 ASCII letters, digits, hyphens and underscores. The slash has to stay out
// because it separates the parts of a key: "a/b" would read as two parts.
bool is_claimable_cid(std::string_view cid) {
  if (cid.empty() || cid.size() > 128) return false;
  for (unsigned char c : cid) {
    const bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_';
    if (!plain) return false;
  }
  return true;
}

// An album without live state and a failed read both give an empty string, so is_followed_album
// answers false for either.
std::string album_kind(core::SqliteStore& store, std::string_view album_id) {
  auto state = core::get_album_live_state(store, album_id);
  return state && *state ? (*state)->live_kind : std::string();
}

}  // namespace

void claim_album_keys(core::SqliteStore& store, const std::string& album_id, const std::vector<std::string>& cids) {
  std::vector<std::string> keys{"vault/album/" + album_id};
  for (const auto& cid : cids) {
    // A cid that does not fit is skipped alone. For album "A" with "x" and "y/z" the keys are
    // vault/album/A, vault/file/x and vault/member/x/A.
    if (!is_claimable_cid(cid)) continue;
    keys.push_back("vault/file/" + cid);
    keys.push_back("vault/member/" + cid + "/" + album_id);
  }
  core::claim_foreign_keys(store, keys);
}

void claim_album_tree_keys(core::SqliteStore& store, const std::string& album_id) {
  std::vector<std::string> albums{album_id};
  // If the tree cannot be listed, the album itself is still claimed; likewise an album whose files
  // cannot be listed is claimed without files.
  if (auto below = core::list_album_tree(store, album_id)) albums.insert(albums.end(), below->begin(), below->end());
  for (const auto& album : albums) {
    std::vector<std::string> cids;
    if (auto files = core::list_album_files(store, album)) {
      for (const auto& file : *files) cids.push_back(file.cid);
    }
    claim_album_keys(store, album, cids);
  }
}

bool is_followed_album(core::SqliteStore& store, std::string_view album_id) { return album_kind(store, album_id) == "foreign"; }

void keep_hq_thumb(const std::filesystem::path& data_folder, const std::string& cid, ByteView thumb) {
  // The cid becomes a file name below, so one that is not a safe name must not get that far.
  if (thumb.empty() || !core::is_safe_media_name(cid)) return;
  const auto folder = data_folder / "thumbs_hq";
  std::error_code error;
  // A preview already there is kept, never overwritten; if its presence cannot be determined,
  // nothing is written.
  if (std::filesystem::exists(folder / cid, error) || error) return;
  std::filesystem::create_directories(folder, error);
  std::ofstream(folder / cid, std::ios::binary).write(reinterpret_cast<const char*>(thumb.data()),
                                                      static_cast<std::streamsize>(thumb.size()));
}

}  // namespace corvetail::app
