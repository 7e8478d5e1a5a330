/*
 * Answers questions about whole branches by repeating the single-album queries of albums.hpp. The
 * recursive helpers read one album's children into a vector before descending, and share one
 * visited set by reference across the entire recursion. The public functions seed that set with
 * the starting album, so a parent link leading back to it is refused. Deletion has no set of its
 * own and relies on the one inside list_album_tree.
 */
#include "core/store/album_walks.hpp"

#include <set>
#include <string>

#include "core/store/file_albums.hpp"
#include "core/util/uuid.hpp"

namespace corvetail::core {
namespace {

using Visited = std::set<std::string, std::less<>>;

// The caller must already have put `album_id` in `albums`. Files and albums need separate sets
// because one file may be in several albums: with f1, f2 in the root and f2, f3 in its child,
// `out` becomes f1, f2, f3.
Result<void> collect_into(SqliteStore& store, std::string_view album_id, Visited& albums, std::set<std::string>& cids,
                          std::vector<AlbumFileRow>& out) {
  auto files = list_album_files(store, album_id);
  if (!files) return tl::unexpected(files.error());
  for (auto& file : *files) {
    // The set takes its own copy of the cid before the row is moved from; the insertion has to
    // come first.
    if (cids.insert(file.cid).second) out.push_back(std::move(file));
  }
  auto children = list_child_albums(store, album_id);
  if (!children) return tl::unexpected(children.error());
  for (const auto& [child, name] : *children) {
    // With A above B and B above A, a walk from A enters B, then finds A already in the set and
    // stops.
    if (!albums.insert(child).second) continue;
    if (auto walked = collect_into(store, child, albums, cids, out); !walked) return walked;
  }
  return {};
}

Result<std::vector<std::string>> own_cids(SqliteStore& store, std::string_view album_id) {
  auto files = list_album_files(store, album_id);
  if (!files) return tl::unexpected(files.error());
  std::vector<std::string> cids;
  for (auto& file : *files) cids.push_back(std::move(file.cid));
  return cids;
}

// Unlike collect_into, this does not drop repeated files: a cid in two albums appears in both
// folders, because each folder describes its own contents.
Result<std::vector<ManifestFolder>> folders_of(SqliteStore& store, std::string_view album_id, Visited& albums) {
  auto children = list_child_albums(store, album_id);
  if (!children) return tl::unexpected(children.error());
  std::vector<ManifestFolder> folders;
  for (auto& [child, name] : *children) {
    if (!albums.insert(child).second) continue;
    auto files = own_cids(store, child);
    if (!files) return tl::unexpected(files.error());
    auto below = folders_of(store, child, albums);
    if (!below) return tl::unexpected(below.error());
    folders.push_back(ManifestFolder{child, std::move(name), std::move(*files), std::move(*below)});
  }
  return folders;
}

// The children are read before the first copy is written, so copying an album under itself does
// not pick up the new copies. Each copy's row is made before the descent, which uses its id as the
// next parent.
Result<void> copy_into(SqliteStore& store, std::string_view source_id, std::string_view target_id, Visited& albums) {
  auto children = list_child_albums(store, source_id);
  if (!children) return tl::unexpected(children.error());
  for (const auto& [child, name] : *children) {
    if (!albums.insert(child).second) continue;
    const std::string copy = uuid_v4();
    if (auto made = upsert_album_with_parent(store, copy, name, target_id); !made) return made;
    auto files = list_album_files(store, child);
    if (!files) return tl::unexpected(files.error());
    for (const auto& file : *files) {
      if (auto linked = add_file_to_album(store, file.cid, copy); !linked) return linked;
    }
    if (auto deeper = copy_into(store, child, copy, albums); !deeper) return deeper;
  }
  return {};
}

}  // namespace

Result<std::vector<AlbumFileRow>> collect_album_files(SqliteStore& store, std::string_view album_id) {
  Visited albums{std::string(album_id)};
  std::set<std::string> cids;
  std::vector<AlbumFileRow> out;
  if (auto walked = collect_into(store, album_id, albums, cids, out); !walked) return tl::unexpected(walked.error());
  return out;
}

Result<std::optional<ManifestTree>> build_album_manifest(SqliteStore& store, std::string_view album_id) {
  Visited albums{std::string(album_id)};
  auto folders = folders_of(store, album_id, albums);
  if (!folders) return tl::unexpected(folders.error());
  // An album whose only child link is to itself also ends here, since the seeded set skips it.
  if (folders->empty()) return std::optional<ManifestTree>{};
  auto files = own_cids(store, album_id);
  if (!files) return tl::unexpected(files.error());
  return std::optional<ManifestTree>{ManifestTree{std::move(*files), std::move(*folders)}};
}

Result<void> copy_album_subtree(SqliteStore& store, std::string_view source_id, std::string_view target_id) {
  // The target itself counts as visited: a source whose branch holds the target must not copy
  // the copies it is making.
  Visited albums{std::string(source_id), std::string(target_id)};
  return copy_into(store, source_id, target_id, albums);
}

Result<void> delete_album_tree(SqliteStore& store, std::string_view album_id) {
  // The full list of ids is needed before the first deletion, because the links that lead to
  // deeper albums are stored in the rows being removed.
  auto below = list_album_tree(store, album_id);
  if (!below) return tl::unexpected(below.error());
  for (const auto& id : *below) {
    if (auto deleted = delete_album(store, id); !deleted) return deleted;
  }
  return delete_album(store, album_id);
}

}  // namespace corvetail::core
