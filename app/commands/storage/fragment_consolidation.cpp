/*
 * Sweeps loose fragments into "_fragments" in one pass. The ids in use are read from the store
 * first, then each direct sub-folder is emptied of its loose files, and the media folder's own top
 * level comes last. One FragmentGathering carries the target folder, the ids and the counts
 * through all these steps and yields the summary at the end.
 */
#include "app/commands/storage/fragment_consolidation.hpp"

#include <spdlog/spdlog.h>

#include <optional>
#include <set>
#include <vector>

#include "app/commands/storage/file_moves.hpp"
#include "core/media/media_paths.hpp"
#include "core/media/object_names.hpp"
#include "core/store/media_census.hpp"
#include "core/store/media_index.hpp"
#include "core/store/settings.hpp"
#include "p2p/util/utf8.hpp"

namespace corvetail::app {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFragmentsFolder = "_fragments";
constexpr const char* kSideExtension = ".mime";

/// The folder's entries, read before any of them moves; entries that cannot be read end the list.
tl::expected<std::vector<fs::directory_entry>, std::error_code> entries_of(const fs::path& folder) {
  std::error_code error;
  fs::directory_iterator it(folder, error);
  if (error) return tl::unexpected(error);
  std::vector<fs::directory_entry> entries;
  for (fs::directory_iterator end; it != end; it.increment(error)) {
    if (error) break;
    entries.push_back(*it);
  }
  return entries;
}

// A path that has vanished or cannot be examined counts as no file, which lets the loops pass over
// entries that went away after the listing.
bool is_file(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

/// The file's name as text, when it is valid UTF-8.
std::optional<std::string> name_text(const fs::path& path) {
  auto name = path.filename().string();
  if (name.empty() || !is_utf8(name)) return std::nullopt;
  return name;
}

// The state of one run. `fragments` must exist before any call, since moving a file does not
// create its folder; `referenced` is the set of ids in use as read at the start and is not
// refreshed.
class FragmentGathering {
 public:
  FragmentGathering(core::SqliteStore& store, fs::path fragments, std::set<std::string> referenced)
      : store_(store), fragments_(std::move(fragments)), referenced_(std::move(referenced)) {}

  void sub_folder(const fs::path& folder) {
    const auto entries = entries_of(folder);
    if (!entries) return;
    for (const auto& entry : *entries) {
      if (!is_file(entry.path())) continue;  // moved with its object meanwhile, or not a file
      // The listing order does not matter here. A side file met before its object is left for
      // gather() to bring along; one met after it has already gone with the object and fails the
      // is_file test above.
      if (entry.path().extension() == kSideExtension) {
        side_file(folder, entry.path());
        continue;
      }
      const auto name = name_text(entry.path());
      if (!name) continue;
      if (is_loose(*name)) {
        gather(folder, *name);
      } else {
        // Counts files that are in use or whose name is no piece id; top_level passes over the
        // same kinds without counting them.
        ++summary_.skipped;
      }
    }
  }

  void top_level(const fs::path& media) {
    const auto entries = entries_of(media);
    if (!entries) return;
    for (const auto& entry : *entries) {
      if (!is_file(entry.path()) || entry.path().extension() == kSideExtension) continue;
      const auto name = name_text(entry.path());
      if (name && is_loose(*name)) gather(media, *name);
    }
  }

  MigrateSummary summary() const { return summary_; }

 private:
  bool is_loose(const std::string& name) const { return core::is_piece_id(name) && !referenced_.contains(name); }

  // A side file stays beside its object (it moves with it); an orphan joins "_fragments",
  // unless one of its name is there already. Side files are never counted.
  void side_file(const fs::path& folder, const fs::path& side) {
    const auto name = side.filename().string();
    // Cuts at the first ".mime", so "ab12.mime" gives "ab12". The caller has checked the
    // extension, so find() always has a match.
    const auto object = name.substr(0, name.find(kSideExtension));
    if (is_file(folder / object)) return;
    const auto target = fragments_ / side.filename();
    std::error_code ignored;
    if (fs::exists(target, ignored)) {
      fs::remove(side, ignored);
    } else {
      (void)move_file(side, target);
    }
  }

  void gather(const fs::path& home, const std::string& name) {
    const auto target = fragments_ / name;
    std::error_code ignored;
    // The loose file is deleted here together with its side file, which would otherwise be left an
    // orphan, yet the pair counts as one `skipped`, not as moved.
    if (fs::exists(target, ignored)) {
      fs::remove(home / name, ignored);
      fs::remove(home / (name + kSideExtension), ignored);
      ++summary_.skipped;
      return;
    }
    // True only when the copy or the source's deletion failed; a refused rename followed by a good
    // copy goes on below.
    if (const auto failed = move_file(home / name, target)) {
      spdlog::warn("Cannot move fragment {}: rename={}, copy={}", name.substr(0, 16), failed.rename.message(),
                   failed.copy.message());
      ++summary_.errors;
      return;
    }
    // The side file follows only once the object has arrived, so a failed move leaves the two
    // together. The index row then gets a path relative to the media folder, "_fragments/" plus
    // the name.
    move_side_file(home, name, fragments_);
    (void)core::put_media_path(store_, name, std::string(kFragmentsFolder) + "/" + name);
    ++summary_.moved;
  }

  core::SqliteStore& store_;
  fs::path fragments_;
  std::set<std::string> referenced_;
  MigrateSummary summary_;
};

}  // namespace

tl::expected<MigrateSummary, std::string> consolidate_fragment_files(core::SqliteStore& store,
                                                                     const fs::path& account_folder) {
  auto custom = core::get_config(store, "media:custom_path");  // unreadable counts as unset
  const auto media = core::media_dir(account_folder, custom ? *custom : std::nullopt);
  const auto fragments = media / kFragmentsFolder;
  std::error_code error;
  fs::create_directories(fragments, error);
  if (error) return tl::unexpected("Cannot create _fragments: " + error.message());
  // Must succeed before anything moves: without this set every file named by a piece id would look
  // loose, those in use included.
  auto referenced = core::list_media_and_thumb_cids(store);
  if (!referenced) return tl::unexpected(referenced.error().message);
  const auto top = entries_of(media);
  if (!top) return tl::unexpected("Cannot read media root: " + top.error().message());
  FragmentGathering gathering(store, fragments, std::move(*referenced));
  for (const auto& entry : *top) {
    std::error_code kind;
    // "_fragments" itself must stay out: each file in it would find its own path as the existing
    // target, and gather() would delete it.
    if (entry.is_directory(kind) && entry.path().filename() != kFragmentsFolder) gathering.sub_folder(entry.path());
  }
  // After the sub-folders, so when an id lies both in one of them and at the top, the sub-folder's
  // file is the one moved and the top one is dropped as a spare.
  gathering.top_level(media);
  const auto summary = gathering.summary();
  spdlog::info("[FRAGMENTS] Consolidated: {} moved, {} skipped, {} errors", summary.moved, summary.skipped,
               summary.errors);
  return summary;
}

}  // namespace corvetail::app
